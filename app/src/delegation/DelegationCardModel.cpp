/*
 * Turns a delegation's record, busy entry, lanes and view state into the texts, rows and signals
 * its card is drawn from. The signals wired in rewire() and watchWorker() lead to refresh(), which
 * takes a snapshot with read(), compares it with shown_, swaps it in and then notifies group by
 * group. The getters for the record and its lanes answer from that snapshot, while the user's
 * actions look the record up again through record(). What the user opens or types goes through
 * update() into the page and shows once refresh() reads it back. Page and id may be set in either
 * order, since each setter refreshes.
 */
#include "delegation/DelegationCardModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <tuple>
#include <utility>

#include "chatstate/ThreadState.h"
#include "delegation/DelegationCardTexts.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationTimeline.h"
#include "design/SystemSymbols.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// A missing lane or a lane without a thread counts as not busy, so a closed worker does not hold
// back idle(). A starting chat counts like a running one, so idle() is already false before the
// chat reaches running.
bool chatBusy(const Lane* lane) {
    if (!lane || !lane->thread()) return false;
    const ThreadState::Status::Kind status = lane->thread()->status().kind;
    return status == ThreadState::Status::running || status == ThreadState::Status::starting;
}

// These names fill the toggle column of the timeline rows. The lines that get an empty name here
// also get an empty toggleTitle in timelineOf().
QString toggleName(DelegationTimelineLine::Toggle toggle) {
    switch (toggle) {
        case DelegationTimelineLine::Toggle::output: return QStringLiteral("output");
        case DelegationTimelineLine::Toggle::findings: return QStringLiteral("findings");
        case DelegationTimelineLine::Toggle::none: break;
    }
    return {};
}

}  // namespace

// The column names must match the keys of the maps built in timelineOf(), verificationEntriesOf()
// and showActions(), so a key is renamed in both places. The three row objects are children of the
// card and stay the same for its whole life, which is why their properties can be CONSTANT.
DelegationCardModel::DelegationCardModel(QObject* parent)
    : QObject(parent), timelineRows_(new DelegationCardRows({"glyph", "color", "text", "toggle", "toggleTitle"}, this)),
      verificationRows_(new DelegationCardRows({"command", "passed", "status", "output"}, this)),
      actionRows_(new DelegationCardRows({"name", "title", "style", "available", "help"}, this)) {}

DelegationCardModel::~DelegationCardModel() = default;

void DelegationCardModel::setPage(DelegationPageModel* page) {
    if (page_ == page) return;
    page_ = page;
    // rewire() ends in refresh(), so a handler of inputsChanged already finds the new page's
    // values.
    rewire();
    emit inputsChanged();
}

void DelegationCardModel::setDelegationId(const QString& id) {
    if (id_ == id) return;
    id_ = id;
    // The watches need no renewal here: they hang on the page and its stores, and the
    // cardStateChanged handler compares with id_ at the time of the call. refresh() moves the
    // worker watches by itself.
    refresh();
    emit inputsChanged();
}

// Drops every old connection before making new ones, otherwise a second call would run refresh()
// twice for each signal. The page may hand out other stores later, so its inputsChanged leads back
// here.
void DelegationCardModel::rewire() {
    for (const QMetaObject::Connection& watch : std::as_const(watches_)) disconnect(watch);
    watches_.clear();
    if (page_) {
        // rewire() disconnects the very connection this lambda is called from. Qt keeps the
        // functor until the call returns, so the emit after it still runs.
        watches_.append(connect(page_, &DelegationPageModel::inputsChanged, this, [this] {
            rewire();
            emit inputsChanged();
        }));
        watches_.append(connect(page_, &DelegationPageModel::recordsChanged, this, &DelegationCardModel::refresh));
        // The signal carries the id of the card it concerns, so typing in one card does not make
        // the others read their inputs again.
        watches_.append(connect(page_, &DelegationPageModel::cardStateChanged, this, [this](const QString& id) {
            if (id == id_) refresh();
        }));
        if (DelegationStore* delegations = page_->delegations())
            watches_.append(connect(delegations, &DelegationStore::busyChanged, this, &DelegationCardModel::refresh));
        if (LaneStore* store = page_->store()) {
            // The lane signals cover what the card reads of lanes other than the worker: whether
            // the source chat and the reviewer are open, and whether the delegation is stranded.
            watches_.append(connect(store, &LaneStore::lanesChanged, this, &DelegationCardModel::refresh));
            watches_.append(connect(store, &LaneStore::restoreProgressed, this, &DelegationCardModel::refresh));
        }
    }
    // Runs without a page too, and then empties the card.
    refresh();
}

// The worker lane's branch and worktree, and its chat's status (which decides `idle`); the
// chat's state object changes when the chat restarts.
void DelegationCardModel::watchWorker() {
    const Delegation* delegation = record();
    // record() is null without a page, so a non-null delegation also proves page_ here.
    Lane* lane = delegation && page_->delegations() ? page_->delegations()->workerLane(*delegation) : nullptr;
    const std::shared_ptr<ThreadState> state = lane ? lane->thread() : nullptr;
    // Both must match: after a chat restart the lane is the same but its state object is another,
    // and the old connection would stay on the dead chat. Returning early keeps the connections
    // when an unrelated signal brought us here.
    if (lane == watchedWorker_ && state == watchedState_) return;
    for (const QMetaObject::Connection& watch : std::as_const(workerWatches_)) disconnect(watch);
    workerWatches_.clear();
    watchedWorker_ = lane;
    watchedState_ = state;
    // Lane::changed leads through refresh() back to watchWorker(), which is how a replaced state
    // object is noticed.
    if (lane) workerWatches_.append(connect(lane, &Lane::changed, this, &DelegationCardModel::refresh));
    if (state)
        workerWatches_.append(connect(state.get(), &ThreadState::statusChanged, this, &DelegationCardModel::refresh));
}

// Copies everything by value, so that refresh() can compare it with an earlier reading; a pointer
// into the store would only be compared with itself.
DelegationCardModel::Inputs DelegationCardModel::read() const {
    Inputs inputs;
    const Delegation* delegation = record();
    DelegationStore* delegations = page_ ? page_->delegations() : nullptr;
    // The view state is read before the early return, so it is filled even when the record is
    // gone.
    if (page_) inputs.state = page_->cardState(id_);
    if (!delegation || !delegations) return inputs;
    inputs.record = *delegation;
    // An id without a busy entry gives an empty text, and idle() and actionInputs() take empty as
    // not busy.
    inputs.busy = delegations->busy().value(id_);
    Lane* lane = delegations->workerLane(*delegation);
    inputs.worker = lane;
    if (lane) {
        inputs.workerWorks = chatBusy(lane);
        inputs.branch = lane->branch();
        inputs.worktreePath = lane->worktreePath();
        inputs.workerIsChat = lane->kind() == Lane::Kind::thread;
        if (page_->store()) inputs.base = page_->store()->baseLabel(*lane);
    }
    inputs.sourceChatOpen = delegations->lane(delegation->sourceLaneId) != nullptr;
    inputs.reviewerOpen = delegations->lane(delegation->reviewerLaneId) != nullptr;
    inputs.stranded = delegations->stranded(*delegation);
    return inputs;
}

// The order matters: the worker watches are renewed first, then the inputs are read, and shown_ is
// replaced before the first signal, because handlers call getters that answer from shown_. The old
// snapshot is kept in before to tell which groups moved.
void DelegationCardModel::refresh() {
    watchWorker();
    Inputs next = read();
    if (next == shown_) return;
    const Inputs before = std::exchange(shown_, std::move(next));
    const bool recordMoved = before.record != shown_.record;
    const bool stateMoved = before.state != shown_.state;
    if (recordMoved) notifyRecordParts(before.record);
    if (before.worker != shown_.worker || before.branch != shown_.branch ||
        before.worktreePath != shown_.worktreePath || before.workerIsChat != shown_.workerIsChat)
        emit workerChanged();
    if (before.busy != shown_.busy || before.workerWorks != shown_.workerWorks) emit progressChanged();
    if (stateMoved) emit viewStateChanged();
    // Set at each real change, not only with the record or the view state: the lines also depend
    // on the busy text and on base, and base has no signal of its own.
    timelineRows_->setRows(timelineOf());
    // The panels are drawn from the record and the view state alone, so a busy entry or a lane
    // that moves leaves them as they are.
    if (recordMoved || stateMoved) {
        verificationRows_->setRows(verificationEntriesOf());
        emit panelsChanged();
    }
    showActions();
    // Depends on the busy state and on the typed text, so it is worked out last and kept in a
    // flag. Typing "a" into an empty field while idle flips it and notifies; going on to "ab" does
    // not, and a text of blanks leaves it false.
    if (sendEnabled_ != (idle() && !sendBackText().trimmed().isEmpty())) {
        sendEnabled_ = !sendEnabled_;
        emit sendEnabledChanged();
    }
}

// Compares the parts of both records group by group. When one side has no record, every part
// counts as different, so a card that gains or loses its record notifies all groups. If only round
// goes from 1 to 2, recordChanged and roundChanged are sent and the others stay silent. A new
// field shown by a getter must join the tuple of its group, or the view keeps the old text.
void DelegationCardModel::notifyRecordParts(const std::optional<Delegation>& before) {
    const std::optional<Delegation>& after = shown_.record;
    const auto differs = [&](auto part) { return !before || !after || part(*before) != part(*after); };
    emit recordChanged();
    if (differs([](const Delegation& d) { return d.title; })) emit titleChanged();
    if (differs([](const Delegation& d) { return std::tie(d.title, d.status.kind, d.status.round, d.status.text); }))
        emit statusChanged();
    if (differs([](const Delegation& d) {
            return std::tie(d.workerEngine, d.reviewerEngine, d.workerModel, d.workerEffort);
        }))
        emit enginesChanged();
    if (differs([](const Delegation& d) { return std::tie(d.round, d.maxRounds); })) emit roundChanged();
    if (differs([](const Delegation& d) { return d.pendingRequest; })) emit proposalChanged();
}

// Looks the record up by id at each call, whereas shown() is the copy from the last refresh().
// Actions use this one, so they stop when the record has gone in the meantime.
const Delegation* DelegationCardModel::record() const { return page_ ? page_->record(id_) : nullptr; }

QString DelegationCardModel::title() const { return shown() ? shown()->title : QString(); }

QString DelegationCardModel::statusName() const {
    return shown() ? Delegation::Status::name(shown()->status.kind) : QString();
}

QString DelegationCardModel::statusLabel() const { return shown() ? shown()->status.label() : QString(); }

QVariant DelegationCardModel::statusValue() const {
    return shown() ? QVariant::fromValue(shown()->status) : QVariant();
}

QVariant DelegationCardModel::recordValue() const { return shown() ? QVariant::fromValue(*shown()) : QVariant(); }

CoreClient* DelegationCardModel::client() const { return page_ && page_->store() ? page_->store()->client() : nullptr; }

QString DelegationCardModel::accessibleLabel() const {
    return shown() ? DelegationCardTexts::accessibleLabel(*shown()) : QString();
}

QString DelegationCardModel::workerSymbol() const {
    return shown() ? engineSymbol(engineFromBinaryName(shown()->workerEngine)) : QString();
}

QString DelegationCardModel::reviewerSymbol() const {
    return shown() ? engineSymbol(engineFromBinaryName(shown()->reviewerEngine)) : QString();
}

QString DelegationCardModel::workerHelp() const {
    return shown() ? QStringLiteral("Worker: ") + displayName(engineFromBinaryName(shown()->workerEngine)) : QString();
}

QString DelegationCardModel::reviewerHelp() const {
    return shown() ? QStringLiteral("Reviewer: ") + displayName(engineFromBinaryName(shown()->reviewerEngine))
                   : QString();
}

QString DelegationCardModel::workerSummary() const {
    return shown() ? DelegationCardTexts::workerSummary(*shown()) : QString();
}

QString DelegationCardModel::reviewerSummary() const {
    return shown() ? DelegationCardTexts::reviewerSummary(*shown()) : QString();
}

QString DelegationCardModel::roundText() const {
    return shown() ? DelegationCardTexts::roundText(*shown()) : QString();
}

// Without a worker lane both values keep their defaults, so this is false. It asks for a lane of
// the thread kind, which worktreeHeld in actionInputs() does not.
bool DelegationCardModel::worktreeActionsShown() const { return shown_.workerIsChat && shown_.worktreePath; }

// Also guards the getters below, which dereference pendingRequest only after this returned true.
bool DelegationCardModel::hasProposal() const { return shown() && shown()->pendingRequest; }

QString DelegationCardModel::proposalGoal() const { return hasProposal() ? shown()->pendingRequest->goal : QString(); }

QString DelegationCardModel::proposalPaths() const {
    return hasProposal() ? DelegationCardTexts::ownedPathsLine(*shown()->pendingRequest) : QString();
}

QString DelegationCardModel::proposalRules() const {
    return hasProposal() ? shown()->pendingRequest->rules : QString();
}

QString DelegationCardModel::proposalVerification() const {
    return hasProposal() ? DelegationCardTexts::verificationLine(*shown()->pendingRequest) : QString();
}

// Built from the snapshot only. An empty busy text is passed as nullopt, so it does not count as a
// running operation.
QVariantList DelegationCardModel::timelineOf() const {
    const Delegation* delegation = shown();
    if (!delegation) return {};
    const QString busy = busyText();
    const DelegationCardState viewState = state();
    QVariantList lines;
    for (const DelegationTimelineLine& line :
         DelegationTimeline::lines(*delegation, busy.isEmpty() ? std::nullopt : std::optional(busy), shown_.base)) {
        QString toggleTitle;
        if (line.toggle == DelegationTimelineLine::Toggle::output)
            toggleTitle = viewState.showVerification ? QStringLiteral("Hide output") : QStringLiteral("Show output");
        else if (line.toggle == DelegationTimelineLine::Toggle::findings)
            toggleTitle = viewState.showFindings ? QStringLiteral("Hide findings") : QStringLiteral("Show findings");
        lines.append(QVariantMap{{QStringLiteral("glyph"), SystemSymbols::glyph(line.symbol)},
                                 {QStringLiteral("color"), line.color},
                                 {QStringLiteral("text"), line.text},
                                 {QStringLiteral("toggle"), toggleName(line.toggle)},
                                 {QStringLiteral("toggleTitle"), toggleTitle}});
    }
    return lines;
}

// Starts from the page's present state, not from shown_.state, so that fields changed since the
// last refresh() are not written back with old values. Without a page the change is dropped.
void DelegationCardModel::update(const std::function<void(DelegationCardState&)>& change) {
    if (!page_) return;
    DelegationCardState next = page_->cardState(id_);
    change(next);
    page_->setCardState(id_, next);
}

bool DelegationCardModel::verificationShown() const {
    return showVerification() && shown() && !shown()->verification.isEmpty();
}

// Shows the last run only; verificationShown() has already made sure that there is one, which
// last() requires.
QVariantList DelegationCardModel::verificationEntriesOf() const {
    if (!verificationShown()) return {};
    QVariantList entries;
    for (const Delegation::CommandRun& command : shown()->verification.last().commands)
        entries.append(QVariantMap{{QStringLiteral("command"), QStringLiteral("$ ") + command.command},
                                   {QStringLiteral("passed"), command.passed()},
                                   {QStringLiteral("status"), command.failureText()},
                                   {QStringLiteral("output"), command.output}});
    return entries;
}

bool DelegationCardModel::findingsShown() const { return showFindings() && shown() && !shown()->reviews.isEmpty(); }

QString DelegationCardModel::findingsHeader() const {
    return findingsShown() ? DelegationCardTexts::findingsHeader(shown()->reviews.last()) : QString();
}

QString DelegationCardModel::findings() const { return findingsShown() ? shown()->reviews.last().findings : QString(); }

// The text goes to the page as typed; trimming happens only for sendEnabled and in sendBackNow().
void DelegationCardModel::setSendBackText(const QString& text) {
    update([&](DelegationCardState& state) { state.sendBackText = text; });
}

bool DelegationCardModel::sendEnabled() const { return sendEnabled_; }

DelegationActionInputs DelegationCardModel::actionInputs() const {
    const Delegation* delegation = shown();
    if (!delegation) return {};
    DelegationActionInputs inputs;
    inputs.status = delegation->status;
    inputs.pendingRequest = delegation->pendingRequest.has_value();
    inputs.busy = !shown_.busy.isEmpty();
    inputs.sourceChatOpen = shown_.sourceChatOpen;
    inputs.workerOpen = shown_.worker != nullptr;
    inputs.reviewerOpen = shown_.reviewerOpen;
    inputs.idle = idle();
    inputs.hasVerifyCommands = !delegation->verify.isEmpty();
    inputs.worktreeHeld = shown_.worker && shown_.worktreePath;
    inputs.stranded = shown_.stranded;
    return inputs;
}

QList<DelegationActionControl> DelegationCardModel::actionControls() const {
    return shown() ? DelegationActionRow::controls(actionInputs()) : QList<DelegationActionControl>();
}

// Splits the controls in two: Remove goes into its own map, the others into the rows in their
// order. When the controls hold no Remove, the map stays empty, and so do the three texts read
// from it.
void DelegationCardModel::showActions() {
    QVariantList buttons;
    QVariantMap remove;
    for (const DelegationActionControl& control : actionControls()) {
        if (control.action == DelegationActionControl::Action::remove) {
            remove = {{QStringLiteral("title"), control.title},
                      {QStringLiteral("confirmation"), control.confirmation},
                      {QStringLiteral("help"), control.help}};
            continue;
        }
        buttons.append(QVariantMap{{QStringLiteral("name"), DelegationActionRow::name(control.action)},
                                   {QStringLiteral("title"), control.title},
                                   {QStringLiteral("style"), control.kind},
                                   {QStringLiteral("available"), control.enabled},
                                   {QStringLiteral("help"), control.help}});
    }
    actionRows_->setRows(buttons);
    // setRows() has been called by now, so this return only spares the signal when Remove kept its
    // texts.
    if (remove == removeAction_) return;
    removeAction_ = remove;
    emit actionsChanged();
}

void DelegationCardModel::setConfirmingRemove(bool confirming) {
    update([&](DelegationCardState& state) { state.confirmingRemove = confirming; });
}

void DelegationCardModel::toggleOutput() {
    update([](DelegationCardState& state) { state.showVerification = !state.showVerification; });
}

void DelegationCardModel::toggleFindings() {
    update([](DelegationCardState& state) { state.showFindings = !state.showFindings; });
}

// Finds the control by name among those of the current snapshot and checks enabled again, so a
// late or unknown name ends here. The record itself must still be in the store. Remove acts at
// once, without looking at confirmingRemove: asking the user first is the caller's part.
void DelegationCardModel::run(const QString& action) {
    using A = DelegationActionControl::Action;
    const Delegation* found = record();
    DelegationStore* delegations = page_ ? page_->delegations() : nullptr;
    if (!found || !delegations) return;
    const QList<DelegationActionControl> controls = actionControls();
    const auto control = std::find_if(controls.begin(), controls.end(), [&](const DelegationActionControl& control) {
        return DelegationActionRow::name(control.action) == action;
    });
    if (control == controls.end() || !control->enabled) return;
    // The store's calls may change its list, so they get a copy of the record.
    const Delegation delegation = *found;
    // Does nothing for a lane that has closed. The setting is addressed by its property name, and
    // Qt would accept a misspelt one as a new dynamic property without an error, so it must follow
    // any renaming in AppSettings.
    const auto focus = [&](Lane* lane) {
        if (!lane || !page_->store()) return;
        if (AppSettings* settings = page_->settings()) settings->setProperty("showDelegations", false);
        page_->store()->focus(*lane, LaneStore::FocusSource::keyboard);
    };
    switch (control->action) {
        case A::start: delegations->startProposal(delegation); break;
        case A::openWorker: focus(worker()); break;
        case A::openReview: focus(delegations->lane(delegation.reviewerLaneId)); break;
        case A::reverify: delegations->rerunVerification(delegation); break;
        // Only opens the prompt, with text and refusal of an earlier try cleared; the store is
        // first called in sendBackNow().
        case A::sendBack:
            update([](DelegationCardState& state) {
                state.sendBackText.clear();
                state.sendBackRefusal.clear();
                state.sendBackPrompt = true;
            });
            break;
        case A::remove:
            // Put back before the store call, while the record still exists, so that the armed
            // state does not outlive it.
            setConfirmingRemove(false);
            delegations->remove(delegation);
            break;
    }
}

// Leaves the typed text in the page's state; the next sendBack action clears it.
void DelegationCardModel::closeSendBack() {
    update([](DelegationCardState& state) { state.sendBackPrompt = false; });
}

void DelegationCardModel::sendBackNow() {
    const Delegation* found = record();
    DelegationStore* delegations = page_ ? page_->delegations() : nullptr;
    const QString text = sendBackText().trimmed();
    if (!found || !delegations || text.isEmpty()) return;
    const Delegation delegation = *found;
    // An empty optional means the store took the text; a value is the reason it did not.
    const std::optional<QString> refusal = delegations->sendBack(delegation, text);
    // update() reads the state after the store call, so whatever that call changed in it is kept.
    // On a refusal only the reason is set; on success the reason of an earlier try goes too.
    update([&](DelegationCardState& state) {
        if (refusal) {
            state.sendBackRefusal = *refusal;
            return;
        }
        state.sendBackPrompt = false;
        state.sendBackText.clear();
        state.sendBackRefusal.clear();
    });
}

// Reads the record directly, because findings() is empty while the panel is closed, and copying
// should not depend on the panel.
void DelegationCardModel::copyFindings() const {
    const Delegation* delegation = record();
    if (!delegation || delegation->reviews.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(delegation->reviews.last().findings);
}
