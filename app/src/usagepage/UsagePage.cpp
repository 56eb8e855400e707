/*
 * Loads the usage rows of a period on a shared worker and turns them into what the page shows.
 * `load` takes a snapshot of core, time and period, the worker queries and sums up, and a queued
 * call applies the answer on the main thread. The tables tied to lanes, agents and routines are
 * rebuilt by `showWork`, both after an answer and when a store changes, without asking the core
 * again. Completed turns, a new range and the next local midnight each trigger a load.
 */
#include "usagepage/UsagePage.h"

#include <QCoreApplication>
#include <QThreadPool>

#include "agents/AgentStore.h"
#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "routines/RoutineStore.h"
#include "usagepage/RoutineStat.h"
#include "usagepage/UsageFormats.h"
#include "usagepage/UsageTables.h"

namespace {

// What one query found: the summary of its rows, or the core's error.
struct Answer {
    std::optional<UsageSummary> summary;
    // Filled only along with `summary`; after an error the chart is redrawn from the page's last
    // summary.
    UsageSummary::DayChart chart;
    QString error;
};

}  // namespace

UsagePage::UsagePage(QObject* parent) : UsagePage(Clock::system(), parent) {}

QThreadPool& UsagePage::worker() {
    // One thread, so that answers arrive in the order asked.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

UsagePage::UsagePage(Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), byEngine_(new UsageTableModel(UsageTables::engineRoles(), this)),
      sessions_(new UsageTableModel(UsageTables::sessionRoles(), this)),
      routineStats_(new UsageTableModel(UsageTables::routineRoles(), this)),
      busiestTurns_(new UsageTableModel(UsageTables::turnRoles(), this)) {
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name) {
        if (name == QLatin1String(CommandBus::threadTurnCompleted)) load();
    });
    // Starts the chain of midnight loads, which re-arms itself.
    reloadAtNextDay();
}

QVariantList UsagePage::ranges() {
    return {QVariantList{QStringLiteral("1"), QStringLiteral("Today")},
            QVariantList{QStringLiteral("7"), QStringLiteral("7 days")},
            QVariantList{QStringLiteral("30"), QStringLiteral("30 days")}};
}

// Setting the client does not load; `load` has to be called once a client with a core is there.
void UsagePage::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    emit clientChanged();
}

template <typename Source, typename Signal>
void UsagePage::follow(QObject* last, Source* source, Signal signal) {
    // Drops every connection from the old source to this page. Callers must therefore call this
    // before they overwrite the member that holds the old source.
    if (last) disconnect(last, nullptr, this, nullptr);
    if (source) connect(source, signal, this, &UsagePage::showWork);
}

void UsagePage::setStore(LaneStore* store) {
    if (store_ == store) return;
    follow(store_, store, &LaneStore::lanesChanged);
    store_ = store;
    showWork();
    emit storeChanged();
}

void UsagePage::setAgents(QObject* agents) {
    if (agents_ == agents) return;
    // An object that is no AgentStore casts to null: the old store is let go and nothing new is
    // followed.
    follow(agents_, qobject_cast<AgentStore*>(agents), &AgentStore::agentsChanged);
    agents_ = agents;
    showWork();
    emit agentsChanged();
}

void UsagePage::setRoutines(QObject* routines) {
    if (routines_ == routines) return;
    follow(routines_, qobject_cast<RoutineStore*>(routines), &RoutineStore::definitionsChanged);
    routines_ = routines;
    showWork();
    emit routinesChanged();
}

void UsagePage::setSettings(AppSettings* settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    emit settingsChanged();
}

void UsagePage::setRange(const QString& range) {
    if (range_ == range) return;
    range_ = range;
    emit rangeChanged();
    load();
    // `load` returns without a signal when there is no core, yet `loading` depends on the range,
    // so the change is announced here too.
    emit loadingChanged();
}

// With 7 days on show, choosing 30 makes this true until the answer arrives, while a reload of the
// same 7 days leaves it false, so the figures stay put during background refreshes.
bool UsagePage::loading() const { return !answered_ || (pending_ > 0 && (!figures_ || figureDays_ != days())); }

int UsagePage::days() const { return UsageFormats::days(range_); }

QString UsagePage::periodLabel() const { return UsageFormats::periodLabel(days()); }

void UsagePage::load() {
    if (!client_ || !client_->core()) return;
    // A query over a month of turns takes longer than a frame, so it and the summary run on the
    // worker; answers come back in the order they were asked, so the last one shown is the latest.
    const std::shared_ptr<Core> core = client_->core();
    // Time and period are fixed here, so a range change or midnight while the query waits cannot
    // mix two periods in one answer.
    const QDateTime now = clock_.now();
    const int days = this->days();
    ++pending_;
    emit loadingChanged();
    // The page may be destroyed while the query runs. The shared pointer keeps the core alive, and
    // the guarded page pointer is only looked into on the main thread.
    worker().start([core, now, days, page = QPointer<UsagePage>(this)] {
        auto answer = std::make_shared<Answer>();
        try {
            answer->summary = UsageSummary(core->usage(UsageFormats::since(days, now)));
            answer->chart = answer->summary->dayChart(days, now);
        } catch (const CoreError& failure) {
            answer->error = failure.errorDescription();
        } catch (const BridgeInternalError& failure) { answer->error = failure.errorDescription(); }
        // Posted to the application object, which is there even when the page is gone; the page is
        // checked on arrival.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, answer, days, now] {
                if (!page) return;
                page->answered_ = true;
                // Several loads may be waiting, so this is a count: `loading` must not turn false
                // for a new period because an older answer came in.
                --page->pending_;
                if (answer->summary) {
                    page->summary_ = std::move(*answer->summary);
                    page->chart_ = std::move(answer->chart);
                    page->figures_ = true;
                    // Set only on success, so the cards keep naming the period their figures
                    // belong to.
                    page->figureDays_ = days;
                } else {
                    // The rows of the last good load stay on show, drawn for the period asked for.
                    page->chart_ = page->summary_.dayChart(days, now);
                }
                // Empty after a good load, which clears an earlier failure.
                page->error_ = answer->error;
                // The engine table needs only the summary, so it is filled here and not in
                // `showWork`.
                page->byEngine_->setRows(UsageTables::engines(page->summary_));
                page->showWork();
                emit page->loaded();
                emit page->loadingChanged();
            },
            Qt::QueuedConnection);
    });
}

QString UsagePage::errorSummary() const {
    if (error_.isEmpty()) return QString();
    return figures_ ? QStringLiteral("Could not update usage. The figures are from the last load")
                    : QStringLiteral("Could not load usage");
}

QVariantList UsagePage::cards() const {
    const UsageSummary::Totals& totals = summary_.totals();
    using UsageTables::card;
    // The figures' own period: until the answer for another one arrives, they are of the last.
    return {card(QStringLiteral("Turns"), UsageFormats::count(totals.turns), UsageFormats::periodLabel(figureDays_),
                 QStringLiteral("arrow.triangle.2.circlepath")),
            card(QStringLiteral("Agent time"), UsageFormats::duration(totals.seconds),
                 QStringLiteral("prompt to finished turn"), QStringLiteral("clock")),
            card(QStringLiteral("Tokens in"), UsageFormats::compact(totals.input),
                 QStringLiteral("context the engines read"), QStringLiteral("arrow.down.to.line")),
            card(QStringLiteral("Tokens out"), UsageFormats::compact(totals.output),
                 QStringLiteral("text and code written"), QStringLiteral("arrow.up.to.line")),
            card(QStringLiteral("≈ API value"), UsageFormats::apiValue(summary_.apiValue()),
                 QStringLiteral("at list prices, your subscription covered it"), QStringLiteral("creditcard"))};
}

// Copies the chart into variant lists and maps, which QML can read.
QVariantMap UsagePage::chart() const {
    QVariantList series;
    for (const UsageSummary::DayChart::Series& one : chart_.series) {
        QVariantList turns;
        for (int count : one.turns) turns.append(count);
        series.append(QVariantMap{{QStringLiteral("name"), one.name}, {QStringLiteral("turns"), turns}});
    }
    return {{QStringLiteral("labels"), chart_.labels},
            {QStringLiteral("series"), series},
            {QStringLiteral("maxTurns"), chart_.maxTurns}};
}

QVariantMap UsagePage::tools() const { return UsageTables::tools(summary_, UsageFormats::periodLabel(figureDays_)); }

// Works from the summary in memory, so it is cheap enough for each store change. Without a routine
// or agent store the lists are empty, and the runs show as those of deleted routines and agents
// until the store is set.
void UsagePage::showWork() {
    const QHash<QString, Lane*> lanes = lanesByKey();
    sessions_->setRows(UsageTables::sessions(summary_, lanes));
    busiestTurns_->setRows(UsageTables::turns(summary_, lanes));
    const auto* routines = qobject_cast<RoutineStore*>(routines_);
    const auto* agents = qobject_cast<AgentStore*>(agents_);
    const QList<RoutineStat> stats =
        RoutineStat::count(summary_.sessions(), lanes, routines ? routines->definitions() : QList<Routine>(),
                           agents ? agents->agents() : QList<Agent>());
    routineStats_->setRows(UsageTables::routines(stats, clock_.now()));
}

QHash<QString, Lane*> UsagePage::lanesByKey() const {
    QHash<QString, Lane*> lanes;
    if (!store_) return lanes;
    for (Lane* lane : store_->allLanes())
        if (!lanes.contains(lane->id())) lanes.insert(lane->id(), lane);
    return lanes;
}

void UsagePage::openAgent(const QString& id) {
    // Closing the page may destroy it, so the store is held apart.
    const QPointer<LaneStore> store = store_;
    if (auto* agents = qobject_cast<AgentStore*>(agents_)) agents->setSelectedAgentId(id);
    if (store) store->setMode(LaneStore::AppMode::agent);
    // Members must not be touched after this line, as the page may be gone; only the local `store`
    // is used.
    if (settings_) settings_->setProperty("showUsage", false);
    if (store) store->scheduleSave();
}

void UsagePage::focusLane(Lane* lane) {
    // The pointer is compared with the open lanes before it is dereferenced, so a lane the store
    // no longer has is ignored.
    if (!lane || !store_ || !store_->allLanes().contains(lane)) return;
    store_->focus(*lane, LaneStore::FocusSource::pointer);
    if (settings_) settings_->setProperty("showUsage", false);
}

void UsagePage::reloadAtNextDay() {
    const QDateTime now = clock_.now();
    const QDateTime next = now.toLocalTime().date().addDays(1).startOfDay();
    // At 23:59:59.400 this waits 600 ms. The minimum of 1 ms keeps the wait positive.
    clock_.after(std::chrono::milliseconds(std::max<qint64>(now.msecsTo(next), 1)), this, [this] {
        load();
        // Each round computes the wait afresh from the clock, so days of 23 or 25 hours and early
        // wake-ups do not shift later loads.
        reloadAtNextDay();
    });
}
