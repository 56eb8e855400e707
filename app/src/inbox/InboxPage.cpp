/*
 * Builds the inbox page's row list from unseen routine runs and inbox items, keeps a selection in
 * it and carries out the actions of keys and buttons. Setters attach the stores, follow() connects
 * their signals, and refresh() redraws everything from the stores' current state. The selection is
 * held as a row id, not a position, so it survives a redraw. Actions look their run or item up
 * again by id, change the stores and mostly leave the redraw to the signals.
 */
#include "inbox/InboxPage.h"

#include <algorithm>
#include <iterator>

#include "agents/AgentStore.h"
#include "bridge/ApprovalDecisionName.h"
#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "inbox/InboxRowLines.h"
#include "inbox/InboxRowText.h"
#include "lanes/Lane.h"
#include "routines/RoutineRunLines.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"

namespace {

// Keeps run rows apart from inbox items, whose ids start with their own kind, so one selected id
// can name either.
const QString runPrefix = QStringLiteral("run:");

QVariantMap hint(const QString& key, const QString& label) {
    return {{QStringLiteral("key"), key}, {QStringLiteral("label"), label}};
}

// "1 approval", "2 approvals": the plural "s" exactly when the count is not 1.
QString counted(int count, const QString& noun) {
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// The system clock serves until setClock() replaces it, so ticking can begin at once.
InboxPage::InboxPage(QObject* parent) : QObject(parent), clock_(&Clock::system()), rows_(new InboxPageRows(this)) {
    startTicking();
}

InboxPage::~InboxPage() = default;

// Inputs that supply rows go through follow(). The client, settings and delegations are used only
// when an action runs, so their setters just announce the change.
void InboxPage::setInbox(InboxStore* inbox) {
    if (inbox_ == inbox) return;
    inbox_ = inbox;
    follow();
}

void InboxPage::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    emit attached();
}

void InboxPage::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    follow();
}

void InboxPage::setSettings(AppSettings* settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    emit attached();
}

void InboxPage::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    delegations_ = delegations;
    emit attached();
}

QObject* InboxPage::routinesObject() const { return routines_; }

// An object of another type casts to null and so detaches the current store.
void InboxPage::setRoutines(QObject* routines) {
    RoutineStore* store = qobject_cast<RoutineStore*>(routines);
    if (routines_ == store) return;
    routines_ = store;
    follow();
}

QObject* InboxPage::agentsObject() const { return agents_; }

void InboxPage::setAgents(QObject* agents) {
    AgentStore* store = qobject_cast<AgentStore*>(agents);
    if (agents_ == store) return;
    agents_ = store;
    follow();
}

void InboxPage::setClock(Clock& clock) {
    clock_ = &clock;
    startTicking();
}

// Ages are worked out when age() is called and are not stored in the rows, so a tick only has to
// announce itself and no row is rebuilt.
void InboxPage::startTicking() {
    ticking_ = clock_->repeat(ageInterval, [this] {
        ++tick_;
        emit ticked();
    });
}

// Drops every store connection before making new ones, so a replaced store stops driving the page
// and an unchanged one is not connected twice. The closing refresh() picks up whatever the new
// store already holds.
void InboxPage::follow() {
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    // Inputs may still be unset here; a null sender is skipped, and its setter runs follow() again
    // once it arrives.
    const auto watch = [this](auto* sender, auto signal) {
        if (sender) connections_.append(connect(sender, signal, this, &InboxPage::refresh));
    };
    // A streaming chat has the inbox rebuilt every 50 ms, mostly to the same list: only a list
    // that differs from the one drawn is drawn again.
    if (inbox_)
        connections_.append(connect(inbox_.data(), &InboxStore::itemsChanged, this, [this] {
            if (inbox_->items() != drawnItems_) refresh();
        }));
    watch(routines_.data(), &RoutineStore::definitionsChanged);
    watch(routines_.data(), &RoutineStore::runRecordsChanged);
    watch(routines_.data(), &RoutineStore::seenRunsChanged);
    watch(agents_.data(), &AgentStore::pausedChanged);
    watch(store_.data(), &LaneStore::lanesChanged);
    emit attached();
    refresh();
}

QList<InboxItem> InboxPage::items() const { return inbox_ ? inbox_->items() : QList<InboxItem>(); }

QList<RoutineRun> InboxPage::runs() const { return routines_ ? routines_->inboxRuns() : QList<RoutineRun>(); }

// Puts the rows together from scratch: a header and the unseen runs first, then each section that
// has items. Selection and signals come last, since they depend on the finished rows.
void InboxPage::refresh() {
    QList<InboxPageRows::Row> shown;
    const QList<RoutineRun> unseen = runs();
    if (!unseen.isEmpty())
        shown.append({QStringLiteral("routines"),
                      QStringLiteral("routines"),
                      QStringLiteral("Routines"),
                      int(unseen.size()),
                      {},
                      {}});
    for (const RoutineRun& run : unseen) {
        RoutineRunLines lines{run, routineName(run)};
        lines.showCatchUpTitle = true;
        lines.canOpen = threadLane(run.laneId) != nullptr;
        const bool routineExists =
            routines_ && std::any_of(routines_->definitions().begin(), routines_->definitions().end(),
                                     [&](const Routine& r) { return r.id == run.routineId; });
        // The routine may have been deleted since the run, which leaves nothing to start again.
        // retryRun() makes the same lookup once more, as the definitions can change after the row
        // is drawn.
        lines.canRetry = !paused() && routineExists;
        lines.canMarkRead = true;
        shown.append({runPrefix + run.id, QStringLiteral("run"), {}, 0, lines.lines(), {}});
    }

    // The lane watches are renewed with every redraw. Without the disconnect each redraw would add
    // another connection, and one lane change would trigger ever more redraws.
    for (const QMetaObject::Connection& connection : laneWatches_) disconnect(connection);
    laneWatches_.clear();
    // Remembered so that follow() can tell a rebuilt but equal list from one that needs drawing.
    drawnItems_ = items();
    const QList<InboxItem>& listed = drawnItems_;
    // One finished chat and two approvals give a "Finished" header with count 1 and its item, then
    // a "Needs you" header with count 2 and its items. Within a section the inbox's order is kept.
    for (const InboxItem::Section section : InboxItem::allSections()) {
        QList<InboxItem> inSection;
        std::copy_if(listed.begin(), listed.end(), std::back_inserter(inSection),
                     [&](const InboxItem& item) { return item.section() == section; });
        if (inSection.isEmpty()) continue;
        const QString title = InboxItem::sectionTitle(section);
        shown.append(
            {QStringLiteral("section:") + title, QStringLiteral("section"), title, int(inSection.size()), {}, {}});
        // Items exist only when an inbox is attached, so the loop can use it without a check.
        for (const InboxItem& item : inSection) {
            shown.append({item.id(),
                          QStringLiteral("item"),
                          {},
                          0,
                          InboxRowLines{item, inbox_->connectors()}.lines(),
                          inbox_->date(item)});
            // A rename, a new branch or another engine shows at once.
            if (item.lane) laneWatches_.append(connect(item.lane.data(), &Lane::changed, this, &InboxPage::refresh));
        }
    }
    // The rows are set before the selection is clamped, because selectedRow() searches them. Until
    // appear() has run, a redraw selects nothing by itself.
    rows_->setRows(shown);
    if (appeared_) clampSelection();
    emit changed();
    emit keyHintsChanged();
    // The selected id can stay while its row moves: a new header and item above shift row 3 to row
    // 5. If clamping has already reported the new row, the two values match and no second signal
    // goes out.
    if (selectedRow() != lastSelectedRow_) {
        lastSelectedRow_ = selectedRow();
        emit selectedRowChanged();
    }
}

QString InboxPage::routineName(const RoutineRun& run) const {
    if (routines_)
        for (const Routine& routine : routines_->definitions())
            if (routine.id == run.routineId) return routine.name;
    return QString::fromLatin1(InboxStore::removedRoutine);
}

bool InboxPage::paused() const { return agents_ && agents_->paused(); }

// A lane is returned only when a store is attached, which lets openRun() use the store unchecked
// after this succeeds.
Lane* InboxPage::threadLane(const std::optional<QString>& laneId) const {
    if (!laneId || !store_) return nullptr;
    for (Lane* lane : store_->allThreadLanes())
        if (lane->id() == *laneId) return lane;
    return nullptr;
}

// Headers are left out, so the arrow keys step over them.
QStringList InboxPage::selectionIds() const {
    QStringList ids;
    for (const RoutineRun& run : runs()) ids.append(runPrefix + run.id);
    for (const InboxItem& item : items()) ids.append(item.id());
    return ids;
}

// An empty id clears the selection. The id is not checked against the list here; clampSelection()
// does that. The key hints are announced too, as they depend on what is selected.
void InboxPage::setSelectedId(const QString& id) {
    const std::optional<QString> wanted = id.isEmpty() ? std::nullopt : std::optional(id);
    if (selectedId_ == wanted) return;
    selectedId_ = wanted;
    emit selectedIdChanged();
    emit keyHintsChanged();
    if (selectedRow() != lastSelectedRow_) {
        lastSelectedRow_ = selectedRow();
        emit selectedRowChanged();
    }
}

int InboxPage::selectedRow() const { return selectedId_ ? rows_->indexOf(*selectedId_) : -1; }

void InboxPage::appear() {
    appeared_ = true;
    clampSelection();
}

// Keeps a selection that is still listed, otherwise takes the first entry, or none when the list
// is empty.
void InboxPage::clampSelection() {
    const QStringList ids = selectionIds();
    if (ids.isEmpty()) {
        setSelectedId(QString());
        return;
    }
    if (selectedId_ && ids.contains(*selectedId_)) return;
    setSelectedId(ids.first());
}

void InboxPage::move(int delta) {
    const QStringList ids = selectionIds();
    if (ids.isEmpty()) return;
    const qsizetype at = selectedId_ ? ids.indexOf(*selectedId_) : -1;
    // The ends hold without wrapping: from the last of four entries, Down gives min(4, 3) = 3.
    // With nothing selected the start is -1, so Down gives 0 and Up gives -2, raised to 0.
    const qsizetype next = std::max<qsizetype>(std::min<qsizetype>(at + delta, ids.size() - 1), 0);
    setSelectedId(ids[next]);
}

// Searches the current unseen runs, so an action on a run that has meanwhile left the list finds
// nothing and does nothing.
std::optional<RoutineRun> InboxPage::run(const QString& rowId) const {
    for (const RoutineRun& run : runs())
        if (runPrefix + run.id == rowId) return run;
    return std::nullopt;
}

std::optional<RoutineRun> InboxPage::selectedRun() const { return selectedId_ ? run(*selectedId_) : std::nullopt; }

// A position in the inbox's items, not in the drawn rows with their headers; empty when a routine
// run is selected.
std::optional<qsizetype> InboxPage::selectedIndex() const {
    if (!selectedId_) return std::nullopt;
    const QList<InboxItem> listed = items();
    for (qsizetype at = 0; at < listed.size(); ++at)
        if (listed[at].id() == *selectedId_) return at;
    return std::nullopt;
}

std::optional<InboxItem> InboxPage::item(const QString& id) const { return inbox_ ? inbox_->item(id) : std::nullopt; }

// Runs take precedence: two runs and one item read "2 routine updates · 1 chat item", and
// decisions are not mentioned. Without runs, five items of which two are decisions read "2
// approvals waiting, 3 finished while you were elsewhere".
QString InboxPage::subtitle(int runs, int items, int decisions) {
    if (runs > 0) {
        QString text = counted(runs, QStringLiteral("routine update"));
        if (items > 0) text += QStringLiteral(" \u00b7 ") + counted(items, QStringLiteral("chat item"));
        return text;
    }
    const int others = items - decisions;
    const QString elsewhere = QStringLiteral(" finished while you were elsewhere");
    if (decisions > 0) {
        const QString waiting = counted(decisions, QStringLiteral("approval")) + QStringLiteral(" waiting");
        return others == 0 ? waiting : waiting + QStringLiteral(", ") + QString::number(others) + elsewhere;
    }
    if (others != 0) return QString::number(others) + elsewhere;
    return QStringLiteral("Every chat is either working or waiting for you to start something");
}

QString InboxPage::subtitle() const {
    return subtitle(int(runs().size()), int(items().size()), inbox_ ? inbox_->needsYouCount() : 0);
}

// Must agree with handle(): R retries a failed run but opens any other, and A, D and S are offered
// only where a decision is possible.
QVariantList InboxPage::keyHints() const {
    const QVariantMap moving = hint(QStringLiteral("\u2191\u2193"), QStringLiteral("move"));
    const QVariantMap opening = hint(QStringLiteral("\u23ce"), QStringLiteral("open"));
    if (const std::optional<RoutineRun> run = selectedRun()) {
        const bool failed = run->outcome == RoutineRunOutcome::failed;
        return {moving, opening, hint(QStringLiteral("R"), failed ? QStringLiteral("retry") : QStringLiteral("open")),
                hint(QStringLiteral("M"), QStringLiteral("mark read"))};
    }
    const std::optional<qsizetype> index = selectedIndex();
    if (!index) return {};
    QVariantList hints{moving, opening};
    if (items()[*index].isApproval())
        hints << hint(QStringLiteral("A"), QStringLiteral("approve"))
              << hint(QStringLiteral("D"), QStringLiteral("decline"))
              << hint(QStringLiteral("S"), QStringLiteral("session"));
    hints << hint(QStringLiteral("R"), QStringLiteral("reply"));
    return hints;
}

// Returns true only for keys the page used, so the rest can go on to other handlers. Auto-repeat
// is refused, which means a held A cannot decide one item after another, and a held arrow moves a
// single step. Shift is let through, and lowercasing the text makes R and r equal.
bool InboxPage::handle(int key, const QString& text, int modifiers, bool autoRepeat) {
    // Menu shortcuts keep working while the page has focus.
    if (autoRepeat || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return false;
    switch (key) {
        case Qt::Key_Up: move(-1); return true;
        case Qt::Key_Down: move(1); return true;
        case Qt::Key_Escape: leave(); return true;
        default: break;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const QString letter = text.toLower();
    if (const std::optional<RoutineRun> selected = selectedRun()) {
        const QString rowId = runPrefix + selected->id;
        if (enter) {
            openRun(rowId);
        } else if (letter == QLatin1String("r")) {
            if (selected->outcome == RoutineRunOutcome::failed)
                retryRun(rowId);
            else
                openRun(rowId);
        } else if (letter == QLatin1String("m")) {
            markRunSeen(rowId);
        } else {
            return false;
        }
        return true;
    }
    const std::optional<qsizetype> index = selectedIndex();
    if (!index) return false;
    // A copy, because items() returns a temporary list and the action below may change the inbox.
    const InboxItem selected = items()[*index];
    if (enter) {
        open(selected);
        return true;
    }
    if (letter == QLatin1String("a") || letter == QLatin1String("d") || letter == QLatin1String("s")) {
        if (!selected.isApproval()) return false;
        decide(selected, letter == QLatin1String("a")   ? ApprovalDecision::allowOnce
                         : letter == QLatin1String("d") ? ApprovalDecision::deny
                                                        : ApprovalDecision::allowForSession);
        return true;
    }
    if (letter == QLatin1String("r")) {
        reply(selected);
        return true;
    }
    return false;
}

void InboxPage::closePage() {
    if (settings_) settings_->setProperty("showInbox", false);
}

void InboxPage::leave() { closePage(); }

// A delegation is marked seen and leads to the delegations view; every other kind focuses its
// lane. When the lane is gone, the page just closes.
void InboxPage::open(const InboxItem& item) {
    closePage();
    if (item.kind() == InboxItem::Kind::delegation) {
        if (delegations_) delegations_->markSeen(std::get<InboxItem::ReadyDelegation>(item.payload).delegation.id);
        if (settings_) settings_->setProperty("showDelegations", true);
        return;
    }
    if (store_ && item.lane) store_->focus(*item.lane, LaneStore::FocusSource::keyboard);
}

void InboxPage::reply(const InboxItem& item) {
    if (item.kind() != InboxItem::Kind::delegation) {
        open(item);
        return;
    }
    // The worker's chat, without marking the delegation seen.
    closePage();
    if (store_ && item.lane) store_->focus(*item.lane, LaneStore::FocusSource::keyboard);
}

void InboxPage::decide(const InboxItem& item, ApprovalDecision decision) {
    if (!item.isApproval() || !inbox_ || !client_) return;
    // Allowing something the inbox does not count as seen opens its chat instead of granting it. A
    // denial needs no such look and goes straight through.
    if (decision != ApprovalDecision::deny && !inbox_->seen(item)) {
        open(item);
        return;
    }
    // Read before deciding, since the decision can shorten the list. Deciding B in A, B, C leaves
    // C at index 1, which is selected next; after deciding C, index 2 is past the end and
    // clampSelection() chooses.
    const qsizetype place = selectedIndex().value_or(0);
    inbox_->decide(item, decision, *client_);
    // The item that moved into the decided one's place.
    const QList<InboxItem> listed = items();
    if (place < listed.size())
        setSelectedId(listed[place].id());
    else
        clampSelection();
}

void InboxPage::act(const QString& itemId, const QString& action) {
    const std::optional<InboxItem> found = item(itemId);
    if (!found) return;
    // Decision names are tried first, then the page's own actions; an unknown name does nothing.
    if (const std::optional<ApprovalDecision> decision = approvalDecisionNamed(action)) {
        decide(*found, *decision);
    } else if (action == QLatin1String("open")) {
        open(*found);
    } else if (action == QLatin1String("reply")) {
        reply(*found);
    } else if (action == QLatin1String("markRead")) {
        if (found->lane) found->lane->setUnread(false);
    } else if (action == QLatin1String("restart")) {
        if (store_ && found->lane)
            store_->restartThread(*found->lane, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    } else if (action == QLatin1String("allowAlways")) {
        // Applies to connector calls only and follows the same rule as decide(): an unseen call is
        // opened, not allowed.
        const auto* call = std::get_if<InboxItem::PendingConnectorCall>(&found->payload);
        if (!call || !inbox_) return;
        if (!inbox_->seen(*found))
            open(*found);
        else
            inbox_->connectors().decide(call->approval.id, true, true);
    }
}

void InboxPage::openRun(const QString& rowId) {
    const std::optional<RoutineRun> found = run(rowId);
    if (!found || !routines_) return;
    // The run was copied out of the store, so its lane id can still be read after it is marked
    // seen.
    routines_->markSeen(*found);
    // A run whose chat is gone just leaves the list.
    Lane* lane = threadLane(found->laneId);
    if (!lane) return;
    closePage();
    store_->focus(*lane, LaneStore::FocusSource::keyboard);
}

void InboxPage::retryRun(const QString& rowId) {
    const std::optional<RoutineRun> found = run(rowId);
    if (!found || !routines_) return;
    const QList<Routine>& routines = routines_->definitions();
    const auto routine =
        std::find_if(routines.begin(), routines.end(), [&](const Routine& r) { return r.id == found->routineId; });
    if (routine == routines.end()) return;
    RoutineScheduler* scheduler = routines_->scheduler();
    if (!scheduler) {
        routines_->reportRunError(QStringLiteral("Routine scheduler is not ready"));
        return;
    }
    // A refusal has been explained to the user by the scheduler.
    if (!scheduler->runNow(*routine)) return;
    // Marked seen only once the scheduler has accepted the run, so a refused retry keeps its row
    // and can be tried again.
    routines_->markSeen(*found);
    closePage();
}

void InboxPage::markRunSeen(const QString& rowId) {
    if (const std::optional<RoutineRun> found = run(rowId); found && routines_) routines_->markSeen(*found);
}

void InboxPage::markAllRead() {
    if (inbox_) inbox_->markAllRead();
}

// Reads the page's own clock, so ages and ticks follow the same time after setClock().
QString InboxPage::age(const QDateTime& date) const { return InboxRowText::age(date, clock_->now()); }
