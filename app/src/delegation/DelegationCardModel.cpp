#include "delegation/DelegationCardModel.h"

#include <QClipboard>
#include <algorithm>
#include <QGuiApplication>

#include "chat/ThreadState.h"
#include "delegation/DelegationCardTexts.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationTimeline.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

bool chatBusy(const Lane* lane) {
    if (!lane || !lane->thread()) return false;
    const ThreadState::Status::Kind status = lane->thread()->status().kind;
    return status == ThreadState::Status::running || status == ThreadState::Status::starting;
}

QString toggleName(DelegationTimelineLine::Toggle toggle) {
    switch (toggle) {
        case DelegationTimelineLine::Toggle::output: return QStringLiteral("output");
        case DelegationTimelineLine::Toggle::findings: return QStringLiteral("findings");
        case DelegationTimelineLine::Toggle::none: break;
    }
    return {};
}

}  // namespace

DelegationCardModel::DelegationCardModel(QObject* parent) : QObject(parent) {}

DelegationCardModel::~DelegationCardModel() = default;

void DelegationCardModel::setPage(DelegationPageModel* page) {
    if (page_ == page) return;
    page_ = page;
    rewire();
    emit inputsChanged();
    emit changed();
}

void DelegationCardModel::setDelegationId(const QString& id) {
    if (id_ == id) return;
    id_ = id;
    watchWorker();
    emit inputsChanged();
    emit changed();
}

void DelegationCardModel::rewire() {
    for (const QMetaObject::Connection& watch : std::as_const(watches_)) disconnect(watch);
    watches_.clear();
    if (!page_) return;
    const auto refresh = [this] {
        watchWorker();
        emit changed();
    };
    watches_.append(connect(page_, &DelegationPageModel::recordsChanged, this, refresh));
    watches_.append(connect(page_, &DelegationPageModel::cardStateChanged, this, [this](const QString& id) {
        if (id == id_) emit changed();
    }));
    if (DelegationStore* delegations = page_->delegations())
        watches_.append(connect(delegations, &DelegationStore::busyChanged, this, &DelegationCardModel::changed));
    if (LaneStore* store = page_->store()) watches_.append(connect(store, &LaneStore::lanesChanged, this, refresh));
    watchWorker();
}

// The worker chat's status decides `idle`; its state object changes when the chat restarts.
void DelegationCardModel::watchWorker() {
    Lane* lane = worker();
    const std::shared_ptr<ThreadState> state = lane ? lane->thread() : nullptr;
    if (lane == watchedWorker_ && state == watchedState_) return;
    disconnect(stateWatch_);
    watchedWorker_ = lane;
    watchedState_ = state;
    if (state) stateWatch_ = connect(state.get(), &ThreadState::statusChanged, this, &DelegationCardModel::changed);
}

const Delegation* DelegationCardModel::record() const { return page_ ? page_->record(id_) : nullptr; }

QString DelegationCardModel::title() const { return record() ? record()->title : QString(); }

QString DelegationCardModel::statusName() const {
    return record() ? Delegation::Status::name(record()->status.kind) : QString();
}

QString DelegationCardModel::statusLabel() const { return record() ? record()->status.label() : QString(); }

QVariant DelegationCardModel::statusValue() const {
    return record() ? QVariant::fromValue(record()->status) : QVariant();
}

QVariant DelegationCardModel::recordValue() const { return record() ? QVariant::fromValue(*record()) : QVariant(); }

CoreClient* DelegationCardModel::client() const {
    return page_ && page_->store() ? page_->store()->client() : nullptr;
}

QString DelegationCardModel::accessibleLabel() const {
    return record() ? DelegationCardTexts::accessibleLabel(*record()) : QString();
}

QString DelegationCardModel::workerSymbol() const {
    return record() ? engineSymbol(engineFromBinaryName(record()->workerEngine)) : QString();
}

QString DelegationCardModel::reviewerSymbol() const {
    return record() ? engineSymbol(engineFromBinaryName(record()->reviewerEngine)) : QString();
}

QString DelegationCardModel::workerHelp() const {
    return record() ? QStringLiteral("Worker: ") + displayName(engineFromBinaryName(record()->workerEngine)) : QString();
}

QString DelegationCardModel::reviewerHelp() const {
    return record() ? QStringLiteral("Reviewer: ") + displayName(engineFromBinaryName(record()->reviewerEngine))
                    : QString();
}

QString DelegationCardModel::workerSummary() const {
    return record() ? DelegationCardTexts::workerSummary(*record()) : QString();
}

QString DelegationCardModel::reviewerSummary() const {
    return record() ? DelegationCardTexts::reviewerSummary(*record()) : QString();
}

QString DelegationCardModel::branch() const {
    const Lane* lane = worker();
    return lane ? lane->branch().value_or(QString()) : QString();
}

QString DelegationCardModel::busyText() const {
    return page_ && page_->delegations() ? page_->delegations()->busy().value(id_) : QString();
}

QString DelegationCardModel::roundText() const { return record() ? DelegationCardTexts::roundText(*record()) : QString(); }

Lane* DelegationCardModel::worker() const {
    const Delegation* delegation = record();
    return delegation && page_->delegations() ? page_->delegations()->workerLane(*delegation) : nullptr;
}

bool DelegationCardModel::idle() const {
    const bool busy = page_ && page_->delegations() && page_->delegations()->busy().contains(id_);
    return !busy && !chatBusy(worker());
}

bool DelegationCardModel::worktreeActionsShown() const {
    const Lane* lane = worker();
    return lane && lane->kind() == Lane::Kind::thread && lane->worktreePath();
}

bool DelegationCardModel::hasProposal() const { return record() && record()->pendingRequest; }

QString DelegationCardModel::proposalGoal() const { return hasProposal() ? record()->pendingRequest->goal : QString(); }

QString DelegationCardModel::proposalPaths() const {
    return hasProposal() ? DelegationCardTexts::ownedPathsLine(*record()->pendingRequest) : QString();
}

QString DelegationCardModel::proposalRules() const { return hasProposal() ? record()->pendingRequest->rules : QString(); }

QString DelegationCardModel::proposalVerification() const {
    return hasProposal() ? DelegationCardTexts::verificationLine(*record()->pendingRequest) : QString();
}

QVariantList DelegationCardModel::timeline() const {
    const Delegation* delegation = record();
    if (!delegation) return {};
    const QString busy = busyText();
    const Lane* lane = worker();
    const std::optional<QString> base =
        lane && page_->store() ? std::optional(page_->store()->baseLabel(*lane)) : std::nullopt;
    const DelegationCardState viewState = state();
    QVariantList lines;
    for (const DelegationTimelineLine& line :
         DelegationTimeline::lines(*delegation, busy.isEmpty() ? std::nullopt : std::optional(busy), base)) {
        QString toggleTitle;
        if (line.toggle == DelegationTimelineLine::Toggle::output)
            toggleTitle = viewState.showVerification ? QStringLiteral("Hide output") : QStringLiteral("Show output");
        else if (line.toggle == DelegationTimelineLine::Toggle::findings)
            toggleTitle = viewState.showFindings ? QStringLiteral("Hide findings") : QStringLiteral("Show findings");
        lines.append(QVariantMap{{QStringLiteral("symbol"), line.symbol},
                                 {QStringLiteral("color"), line.color},
                                 {QStringLiteral("text"), line.text},
                                 {QStringLiteral("toggle"), toggleName(line.toggle)},
                                 {QStringLiteral("toggleTitle"), toggleTitle}});
    }
    return lines;
}

DelegationCardState DelegationCardModel::state() const { return page_ ? page_->cardState(id_) : DelegationCardState{}; }

void DelegationCardModel::update(const std::function<void(DelegationCardState&)>& change) {
    if (!page_) return;
    DelegationCardState next = state();
    change(next);
    page_->setCardState(id_, next);
}

bool DelegationCardModel::verificationShown() const {
    return showVerification() && record() && !record()->verification.isEmpty();
}

QVariantList DelegationCardModel::verificationEntries() const {
    if (!verificationShown()) return {};
    QVariantList entries;
    for (const Delegation::CommandRun& command : record()->verification.last().commands)
        entries.append(QVariantMap{{QStringLiteral("id"), command.id},
                                   {QStringLiteral("command"), QStringLiteral("$ ") + command.command},
                                   {QStringLiteral("passed"), command.passed()},
                                   {QStringLiteral("status"), command.failureText()},
                                   {QStringLiteral("output"), command.output}});
    return entries;
}

bool DelegationCardModel::findingsShown() const { return showFindings() && record() && !record()->reviews.isEmpty(); }

QString DelegationCardModel::findingsHeader() const {
    return findingsShown() ? DelegationCardTexts::findingsHeader(record()->reviews.last()) : QString();
}

QString DelegationCardModel::findings() const { return findingsShown() ? record()->reviews.last().findings : QString(); }

void DelegationCardModel::setSendBackText(const QString& text) {
    update([&](DelegationCardState& state) { state.sendBackText = text; });
}

bool DelegationCardModel::sendEnabled() const { return idle() && !sendBackText().trimmed().isEmpty(); }

DelegationActionInputs DelegationCardModel::actionInputs() const {
    const Delegation* delegation = record();
    DelegationStore* delegations = page_ ? page_->delegations() : nullptr;
    if (!delegation || !delegations) return {};
    const Lane* lane = worker();
    DelegationActionInputs inputs;
    inputs.status = delegation->status;
    inputs.pendingRequest = delegation->pendingRequest.has_value();
    inputs.busy = delegations->busy().contains(id_);
    inputs.sourceChatOpen = delegations->lane(delegation->sourceLaneId) != nullptr;
    inputs.workerOpen = lane != nullptr;
    inputs.reviewerOpen = delegations->lane(delegation->reviewerLaneId) != nullptr;
    inputs.idle = idle();
    inputs.hasVerifyCommands = !delegation->verify.isEmpty();
    inputs.worktreeHeld = lane && lane->worktreePath();
    return inputs;
}

QList<DelegationActionControl> DelegationCardModel::actionControls() const {
    return record() ? DelegationActionRow::controls(actionInputs()) : QList<DelegationActionControl>();
}

QVariantList DelegationCardModel::actions() const {
    QVariantList row;
    for (const DelegationActionControl& control : actionControls())
        row.append(QVariantMap{{QStringLiteral("action"), DelegationActionRow::name(control.action)},
                               {QStringLiteral("title"), control.title},
                               {QStringLiteral("kind"), control.kind},
                               {QStringLiteral("enabled"), control.enabled},
                               {QStringLiteral("help"), control.help},
                               {QStringLiteral("confirmation"), control.confirmation}});
    return row;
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
        case A::sendBack:
            update([](DelegationCardState& state) {
                state.sendBackText.clear();
                state.sendBackRefusal.clear();
                state.sendBackPrompt = true;
            });
            break;
        case A::remove:
            setConfirmingRemove(false);
            delegations->remove(delegation);
            break;
    }
}

void DelegationCardModel::closeSendBack() {
    update([](DelegationCardState& state) { state.sendBackPrompt = false; });
}

void DelegationCardModel::sendBackNow() {
    const Delegation* found = record();
    DelegationStore* delegations = page_ ? page_->delegations() : nullptr;
    const QString text = sendBackText().trimmed();
    if (!found || !delegations || text.isEmpty()) return;
    const Delegation delegation = *found;
    const std::optional<QString> refusal = delegations->sendBack(delegation, text);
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

void DelegationCardModel::copyFindings() const {
    const Delegation* delegation = record();
    if (!delegation || delegation->reviews.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(delegation->reviews.last().findings);
}
