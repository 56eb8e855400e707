/*
 * Turns the routine, agent and lane stores into values a QML view can draw, and turns the view's
 * actions back into store writes. A store's change signal leads to refresh(), which rebuilds the
 * id list and moves the revision on, so the view can ask again for rows and history. The form is a
 * separate draft: it is filled from a routine or reset to defaults, changed field by field, and
 * reaches the store only through save(). Each change to the definitions edits a copy of the whole
 * list, hands it to the store, then has the store write its file. The stores are held by QPointer
 * and may be gone, in which case lookups come back empty and actions do nothing.
 */
#include "routines/RoutinesPage.h"

#include <algorithm>

#include "lanes/Lane.h"
#include "routines/RoutineRunLines.h"
#include "routines/RoutineScheduler.h"

namespace {

// The initial value of onceText_ in the header spells out the same text, so the two must be
// changed together.
const QString kTomorrow = QStringLiteral("tomorrow 9:00");
const QString kCouldNotStart = QStringLiteral("Could not start this routine. See its run history for details");
// The order here is the order of the cadence menu. The keys are the same words fill() and save()
// compare with; a key added only here would be saved as a manual routine.
const QStringList kCadenceKeys{QStringLiteral("manual"), QStringLiteral("once"), QStringLiteral("hourly"),
                               QStringLiteral("daily"), QStringLiteral("weekly")};

}  // namespace

// The clock is borrowed, so one given to setClock() must outlive the page. onceDate_ starts empty
// although onceText_ has a value; choosing "once" or resetting the form parses it.
RoutinesPage::RoutinesPage(QObject* parent) : QObject(parent), clock_(&Clock::system()) {}

QObject* RoutinesPage::routinesObject() const { return routines_; }

void RoutinesPage::setRoutines(QObject* routines) {
    // The cast gives null for an object of another type, so such an object detaches the page just
    // as null does.
    RoutineStore* store = qobject_cast<RoutineStore*>(routines);
    if (routines_ == store) return;
    routines_ = store;
    follow();
}

QObject* RoutinesPage::agentsObject() const { return agents_; }

void RoutinesPage::setAgents(QObject* agents) {
    AgentStore* store = qobject_cast<AgentStore*>(agents);
    if (agents_ == store) return;
    agents_ = store;
    follow();
}

void RoutinesPage::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    follow();
}

void RoutinesPage::setAgentId(const QString& id) {
    if (agentId_ == id) return;
    agentId_ = id;
    follow();
}

void RoutinesPage::setPrepareChatValue(const QJSValue& action) {
    prepareChatValue_ = action;
    emit attached();
}

// Wires the page again from nothing after an input has changed. The old connections go first;
// otherwise a replaced store would still trigger refreshes, and one that stayed would trigger two
// for each signal.
void RoutinesPage::follow() {
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    const auto watch = [this](auto* sender, auto signal) {
        // A store that is not set yet is skipped; its own setter calls follow() again once it
        // arrives.
        if (sender) connections_.append(connect(sender, signal, this, &RoutinesPage::refresh));
    };
    watch(routines_.data(), &RoutineStore::definitionsChanged);
    watch(routines_.data(), &RoutineStore::runRecordsChanged);
    watch(routines_.data(), &RoutineStore::seenRunsChanged);
    watch(routines_.data(), &RoutineStore::runErrorChanged);
    watch(routines_.data(), &RoutineStore::persistenceErrorChanged);
    watch(agents_.data(), &AgentStore::pausedChanged);
    watch(store_.data(), &LaneStore::lanesChanged);
    emit attached();
    refresh();
}

void RoutinesPage::refresh() {
    QStringList ids;
    if (routines_)
        for (const ::Routine& routine : routines_->routinesFor(agentId_)) ids.append(routine.id);
    // The list is compared so that a new run or seen mark, which leaves the ids alone, does not
    // announce a new list. It is stored before changed() is emitted, so whoever handles that
    // signal already reads the new ids.
    if (ids != routineIds_) {
        routineIds_ = ids;
        emit routineIdsChanged();
    }
    ++revision_;
    emit changed();
}

QString RoutinesPage::storeRunError() const {
    return routines_ ? routines_->runError().value_or(QString()) : QString();
}

QString RoutinesPage::persistenceError() const {
    return routines_ ? routines_->persistenceError().value_or(QString()) : QString();
}

// The held file is asked about first, because saving then also moves it aside. A failed save is
// known only by the opening words of the store's error text, so rewording that text in the store
// would take the retry button away.
QString RoutinesPage::persistenceAction() const {
    if (!routines_) return QString();
    if (routines_->unreadableFileHeld()) return QStringLiteral("Set file aside");
    if (persistenceError().startsWith(QLatin1String("Could not save routines: "))) return QStringLiteral("Retry save");
    return QString();
}

void RoutinesPage::setFocusedRoutine(const QString& id) {
    if (focusedRoutine_ == id) return;
    focusedRoutine_ = id;
    emit focusedRoutineChanged();
}

void RoutinesPage::setConfirmingDeleteId(const QString& id) {
    if (confirmingDeleteId_ == id) return;
    confirmingDeleteId_ = id;
    ++revision_;
    emit changed();
}

// Without an agent store the page counts as not paused.
bool RoutinesPage::paused() const { return agents_ && agents_->paused(); }

// Looks only among the current agent's routines, so another agent's id finds nothing. The result
// is a copy and stays usable when the store's list is replaced.
std::optional<::Routine> RoutinesPage::find(const QString& id) const {
    if (!routines_) return std::nullopt;
    for (const ::Routine& routine : routines_->routinesFor(agentId_))
        if (routine.id == id) return routine;
    return std::nullopt;
}

bool RoutinesPage::callPrepareChat() {
    // With no callback set the action goes ahead. A callback that returns nothing gives undefined,
    // which converts to false and stops the action, so it has to return true explicitly.
    if (!prepareChatValue_.isCallable()) return true;
    return prepareChatValue_.call().toBool();
}

QString RoutinesPage::scheduleLabel(const ::Routine& routine) const {
    // Checked before pausing and enabling, so a routine that has had its one run shows the outcome
    // even while paused. History is newest first, which makes the first entry the latest run.
    if (routine.ranOnce()) {
        const QList<RoutineRun> runs = routines_ ? routines_->history(routine.id) : QList<RoutineRun>();
        return QStringLiteral("Ran once \u00b7 ") + (runs.isEmpty() ? QStringLiteral("History unavailable")
                                                                    : RoutineStore::outcomeLabel(runs.first().outcome));
    }
    // An enabled routine with no next run shows its cadence alone. A disabled routine and a paused
    // agent both end at the "Paused" label below.
    if (!paused() && routine.enabled) {
        if (const std::optional<QDateTime> next = routine.nextRunAt())
            return QStringLiteral("Next ") + ::Routine::displayDate(*next) +
                   QStringLiteral(" \u00b7 app must be running");
        return routine.cadence.label();
    }
    return routine.cadence.label() + QStringLiteral(" \u00b7 Paused");
}

// The store is used below without a null check because find() returns a routine only when there is
// a store. The run button stays enabled during a pause for a routine that ran once, since there it
// only opens the form.
QVariantMap RoutinesPage::row(const QString& id) const {
    const std::optional<::Routine> routine = find(id);
    if (!routine) return {};
    const bool ranOnce = routine->ranOnce();
    const QString label = scheduleLabel(*routine);
    return {
        {QStringLiteral("id"), routine->id},
        {QStringLiteral("name"), routine->name},
        {QStringLiteral("enabled"), routine->enabled},
        {QStringLiteral("scheduleLabel"), label},
        {QStringLiteral("missed"), routines_->hasMissedNotice(id)},
        {QStringLiteral("expanded"), expanded_.contains(id)},
        {QStringLiteral("noRuns"), routines_->history(id).isEmpty()},
        {QStringLiteral("runTitle"), ranOnce ? QStringLiteral("Run again") : QStringLiteral("Run now")},
        {QStringLiteral("runEnabled"), ranOnce || !paused()},
        {QStringLiteral("runTooltip"),
         ranOnce ? QStringLiteral("Choose a new date and time") : QStringLiteral("Run this routine now")},
        {QStringLiteral("accessibleName"),
         routine->name + QStringLiteral(", ") + label + QStringLiteral(", show run history")},
    };
}

QStringList RoutinesPage::historyIds(const QString& id) const {
    QStringList ids;
    if (routines_)
        for (const RoutineRun& run : routines_->history(id)) ids.append(run.id);
    return ids;
}

QVariantMap RoutinesPage::historyRun(const QString& routineId, const QString& runId) const {
    const std::optional<::Routine> routine = find(routineId);
    if (!routine) return {};
    for (const RoutineRun& run : routines_->history(routineId)) {
        if (run.id != runId) continue;
        bool canOpen = false;
        // The lane id alone is not enough to offer the chat: the lane must still be among the
        // store's lanes, which openChat() checks again when it is asked to open it.
        if (run.laneId && store_) {
            const QList<Lane*> lanes = store_->allThreadLanes();
            canOpen = std::any_of(lanes.begin(), lanes.end(), [&](Lane* lane) { return lane->id() == *run.laneId; });
        }
        QVariantMap lines = RoutineRunLines{run, routine->name, false, canOpen, !paused(), false}.lines();
        lines.insert(QStringLiteral("routineId"), routineId);
        return lines;
    }
    return {};
}

void RoutinesPage::toggleHistory(const QString& id) {
    // remove() reports whether the id was in the set, so this one call both tests for an unfolded
    // history and folds it.
    if (expanded_.remove(id)) {
        refresh();
        return;
    }
    // Unfolded before the runs are marked, because marking can emit seenRunsChanged and refresh
    // the rows at once; they should already show the new state. The refresh at the end covers the
    // case where no mark changed.
    expanded_.insert(id);
    if (routines_) routines_->markRoutineSeen(id);
    refresh();
}

void RoutinesPage::moveFocus(const QString& id, int step) {
    const int at = routineIds_.indexOf(id);
    if (at < 0) return;
    // Stops at the ends instead of wrapping. With three rows, a step of 1 from index 2 gives
    // min(3, 2) = 2, and a step of -1 from index 0 gives max(-1, 0) = 0.
    const int target = std::max(std::min(at + step, int(routineIds_.size()) - 1), 0);
    setFocusedRoutine(routineIds_.at(target));
}

void RoutinesPage::runButton(const QString& id) {
    const std::optional<::Routine> routine = find(id);
    if (!routine) return;
    if (!routine->ranOnce()) {
        run(id);
        return;
    }
    // The form is filled first, because filling also writes the routine's old date into the two
    // fields replaced next. Nothing is stored until the user saves.
    edit(id);
    onceText_ = kTomorrow;
    onceDate_ = ::Routine::parseOnce(onceText_, now());
    emit formChanged();
}

void RoutinesPage::run(const QString& id) {
    const std::optional<::Routine> routine = find(id);
    if (!routine || !routines_) return;
    if (!callPrepareChat()) return;
    if (RoutineScheduler* scheduler = routines_->scheduler()) {
        runError_ = scheduler->runNow(*routine) ? QString() : kCouldNotStart;
    } else {
        routines_->reportRunError(QStringLiteral("Routine scheduler is not ready"));
        runError_ = kCouldNotStart;
    }
    // Unfolded after a failed start too, since the error text sends the user to the run history.
    // Inserting instead of toggling keeps a history that is already open from folding.
    expanded_.insert(id);
    refresh();
}

void RoutinesPage::openChat(const QString& runId) {
    if (!routines_ || !store_) return;
    // Searches every run of the store, so the chat can be opened for a run older than the ones
    // history() returns.
    const QList<RoutineRun>& runs = routines_->runRecords();
    const auto run = std::find_if(runs.begin(), runs.end(), [&](const RoutineRun& each) { return each.id == runId; });
    if (run == runs.end() || !run->laneId) return;
    Lane* lane = nullptr;
    for (Lane* each : store_->allThreadLanes())
        if (each->id() == *run->laneId) {
            lane = each;
            break;
        }
    if (!lane) return;
    // Copied because the iterator points into the store's own list, which may change while the
    // callback runs.
    const RoutineRun chosen = *run;
    if (!callPrepareChat()) return;
    // Marked only after the callback has agreed, so a refused opening leaves the run unseen.
    routines_->markSeen(chosen);
    store_->focus(*lane, LaneStore::FocusSource::keyboard);
}

void RoutinesPage::setRoutineEnabled(const QString& id, bool enabled) {
    if (!routines_) return;
    // Works on the list of all agents' routines, because setDefinitions() replaces the whole list;
    // passing only this agent's routines would drop the others.
    QList<::Routine> all = routines_->definitions();
    const auto held = std::find_if(all.begin(), all.end(), [&](const ::Routine& routine) { return routine.id == id; });
    if (held == all.end()) return;
    held->enabled = enabled;
    routines_->setDefinitions(all);
    routines_->save();
}

void RoutinesPage::deleteRoutine(const QString& id) {
    if (!routines_) return;
    QList<::Routine> all = routines_->definitions();
    all.removeIf([&](const ::Routine& routine) { return routine.id == id; });
    routines_->setDefinitions(all);
    routines_->save();
    // Otherwise the form would go on editing a routine the store no longer holds.
    if (editingId_ == id) {
        showingForm_ = false;
        resetForm();
    }
}

QString RoutinesPage::formTitle() const {
    return editingId_ ? QStringLiteral("Edit routine") : QStringLiteral("New routine");
}

void RoutinesPage::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    emit formChanged();
}

void RoutinesPage::setPrompt(const QString& prompt) {
    if (prompt_ == prompt) return;
    prompt_ = prompt;
    emit formChanged();
}

void RoutinesPage::setHour(double hour) {
    if (hour_ == hour) return;
    hour_ = hour;
    emit formChanged();
}

void RoutinesPage::setWeekday(int weekday) {
    if (weekday_ == weekday) return;
    weekday_ = weekday;
    emit formChanged();
}

QString RoutinesPage::weekdayName() const {
    // Weekdays count from 1 while the list counts from 0, so weekday 2 reads index 1. The clamp
    // keeps the name valid for a number the setter took unchecked.
    return ::Routine::Cadence::weekdays().value(std::clamp(weekday_, 1, 7) - 1);
}

// Has no early return for an unchanged text, because a relative text such as "tomorrow 9:00" means
// another date once the day has changed.
void RoutinesPage::setOnceText(const QString& text) {
    onceText_ = text;
    onceDate_ = ::Routine::parseOnce(text, now());
    emit formChanged();
}

QString RoutinesPage::dateLine() const {
    if (dateLineFails()) return QStringLiteral("Enter a future date and time, for example tomorrow 9:00");
    return QStringLiteral("Runs ") + ::Routine::displayDate(*onceDate_);
}

// A date equal to the present moment already fails. The answer depends on the clock, so it can
// change with no edit to the form and no signal.
bool RoutinesPage::dateLineFails() const { return !onceDate_ || *onceDate_ <= now(); }

bool RoutinesPage::valid() const {
    if (name_.trimmed().isEmpty() || prompt_.trimmed().isEmpty()) return false;
    // The date counts only for "once", so an unreadable date left in its field does not block a
    // daily routine.
    return cadence_ != QLatin1String("once") || !dateLineFails();
}

QString RoutinesPage::cadenceTitle(const QString& key) {
    if (key == QLatin1String("once")) return QStringLiteral("Once, at\u2026");
    return key.left(1).toUpper() + key.mid(1);
}

QVariantList RoutinesPage::cadenceItems() const {
    QVariantList items;
    for (const QString& key : kCadenceKeys)
        items.append(QVariantMap{{QStringLiteral("key"), key},
                                 {QStringLiteral("title"), cadenceTitle(key)},
                                 {QStringLiteral("checked"), key == cadence_}});
    return items;
}

QVariantList RoutinesPage::weekdayItems() const {
    QVariantList items;
    const QStringList& names = ::Routine::Cadence::weekdays();
    for (int day = 1; day <= names.size(); ++day)
        items.append(QVariantMap{{QStringLiteral("key"), day},
                                 {QStringLiteral("title"), names.at(day - 1)},
                                 {QStringLiteral("checked"), day == weekday_}});
    return items;
}

void RoutinesPage::newRoutine() {
    resetForm();
    showingForm_ = true;
    emit formChanged();
}

// Leaves showingForm_ alone: callers that close the form clear it before calling, so the signal
// emitted here already reports it closed. The defaults repeat the header's initial values.
void RoutinesPage::resetForm() {
    editingId_.reset();
    name_.clear();
    prompt_.clear();
    cadence_ = QStringLiteral("manual");
    hour_ = 9;
    weekday_ = 2;
    onceText_ = kTomorrow;
    onceDate_ = ::Routine::parseOnce(onceText_, now());
    emit formChanged();
}

void RoutinesPage::fill(const ::Routine& routine) {
    editingId_ = routine.id;
    name_ = routine.name;
    prompt_ = routine.prompt;
    const auto& value = routine.cadence.value;
    if (const auto* once = std::get_if<::Routine::Once>(&value)) {
        cadence_ = QStringLiteral("once");
        onceText_ = ::Routine::dateInput(once->at);
        // Takes the stored date itself instead of parsing the text back, so saving without
        // touching the date compares equal in save() and keeps the last run.
        onceDate_ = once->at;
    } else if (std::holds_alternative<::Routine::Hourly>(value)) {
        cadence_ = QStringLiteral("hourly");
    } else if (const auto* daily = std::get_if<::Routine::Daily>(&value)) {
        cadence_ = QStringLiteral("daily");
        // Stored numbers out of range are pulled in, so an hour of 25 shows as 23 and is written
        // back as 23 on the next save.
        hour_ = std::clamp(daily->hour, 0, 23);
    } else if (const auto* weekly = std::get_if<::Routine::Weekly>(&value)) {
        cadence_ = QStringLiteral("weekly");
        weekday_ = std::clamp(weekly->weekday, 1, 7);
        hour_ = std::clamp(weekly->hour, 0, 23);
    } else {
        cadence_ = QStringLiteral("manual");
    }
    showingForm_ = true;
    emit formChanged();
}

void RoutinesPage::edit(const QString& id) {
    if (const std::optional<::Routine> routine = find(id)) fill(*routine);
}

void RoutinesPage::chooseCadence(const QString& key) {
    cadence_ = key;
    // Parsed again because time has passed since the text was last read, and a relative text is
    // measured from now.
    if (key == QLatin1String("once")) onceDate_ = ::Routine::parseOnce(onceText_, now());
    emit formChanged();
}

void RoutinesPage::save() {
    if (!valid() || !routines_) return;
    // Starts from the routine as the store holds it now, so whatever the form does not show, such
    // as the enabled switch, keeps its current value.
    const std::optional<::Routine> base = editingId_ ? find(*editingId_) : std::nullopt;
    ::Routine routine = base ? *base : ::Routine::make(agentId_, now());
    routine.name = name_.trimmed();
    // The name is stored trimmed but the prompt as typed; valid() only demands that it is not
    // blank.
    routine.prompt = prompt_;
    const int hour = int(hour_);
    if (cadence_ == QLatin1String("once")) {
        // The clock has moved on since valid() looked, so the date may have passed in between.
        // Returning here keeps the form open with its fields intact.
        if (!onceDate_ || *onceDate_ <= now()) return;
        const ::Routine::Cadence once{::Routine::Once{*onceDate_}};
        // A new date, or a change from another cadence, forgets the last run so that it does not
        // count against the new date. Editing just the name or prompt keeps it.
        if (routine.cadence != once) routine.lastRunAt.reset();
        routine.cadence = once;
    } else if (cadence_ == QLatin1String("hourly")) {
        routine.cadence = {::Routine::Hourly{}};
    } else if (cadence_ == QLatin1String("daily")) {
        routine.cadence = {::Routine::Daily{hour}};
    } else if (cadence_ == QLatin1String("weekly")) {
        routine.cadence = {::Routine::Weekly{weekday_, hour}};
    } else {
        routine.cadence = {::Routine::Manual{}};
    }
    QList<::Routine> all = routines_->definitions();
    // Decided by editingId_ and not by whether the routine was found, so an edit replaces an
    // existing entry and never appends one.
    if (editingId_) {
        const auto held =
            std::find_if(all.begin(), all.end(), [&](const ::Routine& each) { return each.id == routine.id; });
        if (held != all.end()) {
            *held = routine;
            routines_->setDefinitions(all);
            routines_->save();
        }
    } else {
        all.append(routine);
        routines_->setDefinitions(all);
        routines_->save();
    }
    showingForm_ = false;
    resetForm();
}

void RoutinesPage::cancelForm() {
    showingForm_ = false;
    resetForm();
}

void RoutinesPage::retrySave() {
    if (routines_) routines_->save();
}
