#include "usagepage/UsagePage.h"

#include "agents/AgentStore.h"
#include "bridge/CoreClient.h"
#include "bridge/CoreProxies.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "usagepage/UsageFormats.h"

UsagePage::UsagePage(QObject* parent) : UsagePage(Clock::system(), parent) {}

UsagePage::UsagePage(Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock),
      byEngine_(new UsageTableModel({"engine", "name", "symbol", "turns", "time", "input", "output"}, this)) {
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name) {
        if (name == QLatin1String(CommandBus::threadTurnCompleted)) load();
    });
    reloadAtNextDay();
}

QVariantList UsagePage::ranges() {
    return {QVariantList{QStringLiteral("1"), QStringLiteral("Today")},
            QVariantList{QStringLiteral("7"), QStringLiteral("7 days")},
            QVariantList{QStringLiteral("30"), QStringLiteral("30 days")}};
}

void UsagePage::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    emit clientChanged();
}

void UsagePage::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    emit storeChanged();
}

void UsagePage::setAgents(QObject* agents) {
    if (agents_ == agents) return;
    agents_ = agents;
    emit agentsChanged();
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
}

int UsagePage::days() const { return UsageFormats::days(range_); }

QString UsagePage::periodLabel() const { return UsageFormats::periodLabel(days()); }

void UsagePage::load() {
    if (!client_ || !client_->core()) return;
    const QDateTime now = clock_.now();
    try {
        summary_ = UsageSummary(client_->core()->usage(UsageFormats::since(days(), now)));
        error_.clear();
    } catch (const CoreError& failure) {
        error_ = failure.errorDescription();
    } catch (const BridgeInternalError& failure) { error_ = failure.errorDescription(); }
    chart_ = summary_.dayChart(days(), now);
    QList<QVariantList> engines;
    for (const UsageSummary::EngineUsage& usage : summary_.byEngine()) {
        const Engine engine = engineFromBinaryName(usage.engine);
        engines.append({usage.engine, displayName(engine), engineSymbol(engine),
                        UsageFormats::count(usage.totals.turns), UsageFormats::duration(usage.totals.seconds),
                        UsageFormats::compact(usage.totals.input), UsageFormats::compact(usage.totals.output)});
    }
    byEngine_->setRows(engines);
    emit loaded();
}

QVariantList UsagePage::cards() const {
    const UsageSummary::Totals& totals = summary_.totals();
    const auto card = [](const QString& title, const QString& value, const QString& detail, const QString& symbol) {
        return QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("detail"), detail},
                           {QStringLiteral("symbol"), symbol}};
    };
    return {card(QStringLiteral("Turns"), UsageFormats::count(totals.turns), periodLabel(),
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
    if (settings_) settings_->setProperty("showUsage", false);
    if (store) store->scheduleSave();
}

void UsagePage::reloadAtNextDay() {
    const QDateTime now = clock_.now();
    const QDateTime next = now.toLocalTime().date().addDays(1).startOfDay();
    clock_.after(std::chrono::milliseconds(std::max<qint64>(now.msecsTo(next), 1)), this, [this] {
        load();
        reloadAtNextDay();
    });
}
