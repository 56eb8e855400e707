/*
 * Holds the live state of one chat and announces its changes. Edits to the item list are bracketed
 * by calls on the transcript model, so its rows stay in step with the list, while most other
 * fields change through assign together with their signal. connect attaches an engine thread;
 * disconnect releases it but keeps the transcript and a resume id, from which startConfig can
 * build the next start. Model and effort labels are worked out on demand from what the session
 * reports, with the engine tables as fallback.
 */
#include "chatstate/ThreadState.h"

#include <QQmlEngine>
#include <QSet>
#include <QUuid>

#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"
#include "chatstate/TranscriptModel.h"
#include "engines/EngineTables.h"

// The model and mode are read from config_, since the parameter has been moved from by then;
// config_ must therefore stay declared before them.
ThreadState::ThreadState(ThreadConfig config, WorkspaceInfo workspace)
    : config_(std::move(config)), workspace_(std::move(workspace)), id_(newId()), selectedModel_(config_.model),
      mode_(config_.approvalMode), transcript_(new TranscriptModel(*this)) {
    // Shared with C++ owners; QML only borrows it.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    // A request that is no longer pending keeps no mark (connected first, so every other
    // listener already reads the marks of the requests as they are now).
    QObject::connect(this, &ThreadState::pendingApprovalsChanged, this, [this] {
        QSet<QString> pending;
        for (const ApprovalRequest& request : pendingApprovals_)
            if (seenApprovals_.contains(request.id)) pending.insert(request.id);
        // The new set is a subset of the old one, so equal sizes mean equal sets. With a and b
        // seen and only b and c pending, b remains, the sizes differ and the change is announced.
        if (pending.size() == seenApprovals_.size()) return;
        seenApprovals_ = std::move(pending);
        emit approvalSeenChanged();
    });
}

// Callbacks still waiting for the history are told that they are dropped. The list is emptied
// first, so a callback that looks at it finds no entries.
ThreadState::~ThreadState() {
    for (const auto& [then, dropped] : std::exchange(afterHistory_, {}))
        if (dropped) dropped();
}

QString ThreadState::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void ThreadState::setProcess(ProcessState process) { assign(process_, process, &ThreadState::processChanged); }

void ThreadState::appendItem(const Item& item) { insertItem(items_.size(), item); }

// The model must be told before the list grows and again afterwards, as Qt requires of row
// insertions. The row may equal the list's size, which is how appendItem uses it.
void ThreadState::insertItem(qsizetype row, const Item& item) {
    transcript_->beginInsert(int(row));
    items_.insert(row, item);
    transcript_->endInsert();
    emit itemsChanged();
}

// The row must exist. Delivery is not among the changed roles because its marks are kept by item
// id, outside the item.
void ThreadState::replaceItem(qsizetype row, const Item& item) {
    items_[row] = item;
    transcript_->rowChanged(int(row), {TranscriptModel::TextRole, TranscriptModel::CallRole, Qt::DisplayRole});
    emit itemsChanged();
}

qsizetype ThreadState::indexOf(const QString& itemId) const {
    // From the end: the streamed item and the calls being updated are the newest.
    for (qsizetype i = items_.size() - 1; i >= 0; --i)
        if (items_[i].id == itemId) return i;
    return -1;
}

// A mark may be set for an id that has no row: it is stored and deliveryChanged is emitted, but no
// row is refreshed.
void ThreadState::setDelivery(const QString& itemId, Delivery delivery) {
    const auto found = delivery_.constFind(itemId);
    if (found != delivery_.constEnd() && *found == delivery) return;
    delivery_.insert(itemId, delivery);
    if (const qsizetype row = indexOf(itemId); row >= 0)
        transcript_->rowChanged(int(row), {TranscriptModel::DeliveryRole});
    emit deliveryChanged();
}

void ThreadState::removeDelivery(const QString& itemId) {
    if (!delivery_.remove(itemId)) return;
    if (const qsizetype row = indexOf(itemId); row >= 0)
        transcript_->rowChanged(int(row), {TranscriptModel::DeliveryRole});
    emit deliveryChanged();
}

void ThreadState::setAwaitingFirstEngineTurn(bool awaiting) {
    assign(awaitingFirstEngineTurn_, awaiting, &ThreadState::awaitingFirstEngineTurnChanged);
}

void ThreadState::setTurnStartedAt(const std::optional<QDateTime>& at) {
    assign(turnStartedAt_, at, &ThreadState::turnStartedAtChanged);
}

void ThreadState::setAskNotes(const QMap<QString, AskNote>& notes) {
    assign(askNotes_, notes, &ThreadState::askNotesChanged);
}

void ThreadState::removeApproval(const QString& approvalId) {
    if (pendingApprovals_.removeIf([&](const ApprovalRequest& request) { return request.id == approvalId; }) > 0)
        emit pendingApprovalsChanged();
}

// Only a pending request can be marked, which keeps the seen marks a subset of the pending
// requests, as the listener in the constructor relies on.
void ThreadState::markApprovalSeen(const QString& approvalId) {
    const bool pending = std::any_of(pendingApprovals_.begin(), pendingApprovals_.end(),
                                     [&](const ApprovalRequest& request) { return request.id == approvalId; });
    if (!pending || seenApprovals_.contains(approvalId)) return;
    seenApprovals_.insert(approvalId);
    emit approvalSeenChanged();
}

void ThreadState::setDraft(const QString& draft) { assign(draft_, draft, &ThreadState::draftChanged); }

void ThreadState::setAttachments(const QStringList& attachments) {
    assign(attachments_, attachments, &ThreadState::attachmentsChanged);
}

ThreadConfig ThreadState::startConfig() const {
    ThreadConfig config = config_;
    // applyMode changes mode_ and leaves config_ alone, so the current mode has to be copied in
    // here.
    config.approvalMode = mode_;
    const bool hasUserItem =
        std::any_of(items_.begin(), items_.end(), [](const Item& item) { return item.kind == Item::user; });
    // With no user message yet, or while the first engine turn is still awaited, the start must
    // not resume a session, even if config_ holds an id.
    if (awaitingFirstEngineTurn_ || !hasUserItem) {
        config.resumeId.reset();
    } else if (thread_) {
        // The live thread's id wins; when it reports none, the id already in the configuration
        // stays.
        if (std::optional<QString> resumeId = thread_->resumeId()) config.resumeId = std::move(resumeId);
    }
    return config;
}

// This name hides QObject::connect within the class, which is why the constructor spells out the
// qualified one.
void ThreadState::connect(std::shared_ptr<AgentThread> thread) {
    thread_ = std::move(thread);
    setProcess({ProcessState::running});
    setStatus({Status::idle});
    assign(exitDetails_, QString(), &ThreadState::exitDetailsChanged);
}

// Passing no resume id also erases the stored one. What the session reported is cleared, so labels
// and efforts fall back to the engine tables, while items, draft and selected model stay.
void ThreadState::disconnect(const std::optional<QString>& resumeId) {
    config_.resumeId = resumeId;
    thread_.reset();
    setProcess({ProcessState::dormant});
    setStatus({Status::idle});
    assign(pendingApprovals_, {}, &ThreadState::pendingApprovalsChanged);
    assign(sessionModels_, {}, &ThreadState::sessionModelsChanged);
    assign(currentModel_, {}, &ThreadState::currentModelChanged);
    setChangingModel(false);
    awaitingEcho_.clear();
    setTurnStartedAt(std::nullopt);
}

// Copies the conversation and its figures from another chat; this chat keeps its own id, thread,
// draft, approvals and model choice.
void ThreadState::inheritTranscript(const ThreadState& other) {
    transcript_->beginReplace();
    items_ = other.items_;
    transcript_->endReplace();
    emit itemsChanged();
    assign(delivery_, other.delivery_, &ThreadState::deliveryChanged);
    messageFiles_ = other.messageFiles_;
    sentFiles_ = other.sentFiles_;
    thoughtSeconds_ = other.thoughtSeconds_;
    setAskNotes(other.askNotes_);
    switchHistory_ = other.switchHistory_;
    setAwaitingFirstEngineTurn(other.awaitingFirstEngineTurn_);
    assign(lastUsage_, other.lastUsage_, &ThreadState::lastUsageChanged);
    assign(turnCount_, other.turnCount_, &ThreadState::turnCountChanged);
    assign(lastTurnEndedAt_, other.lastTurnEndedAt_, &ThreadState::lastTurnEndedAtChanged);
    // Each copied delivery mark ends up as failed. keys() returns a separate list, so setDelivery
    // can write to the map during the loop.
    for (const QString& itemId : delivery_.keys()) setDelivery(itemId, Delivery::failed);
}

QString ThreadState::lastAssistantText() const {
    // With deferred history, the stored answer takes precedence over whatever the item list holds.
    if (deferredHistory_ && storedLastAnswer_) return *storedLastAnswer_;
    for (auto item = items_.crbegin(); item != items_.crend(); ++item)
        if (item->kind == Item::assistant) return item->text;
    return {};
}

int ThreadState::toolCallCount() const {
    return int(std::count_if(items_.begin(), items_.end(), [](const Item& item) { return item.kind == Item::tool; }));
}

// Counts distinct paths, not edits: two edits of one file and one of another give 2.
int ThreadState::filesEdited() const {
    QSet<QString> paths;
    for (const Item& item : items_) {
        if (item.kind != Item::tool || item.call.kind != ToolCallKind::edit) continue;
        for (const FileDiff& diff : item.call.diffs) paths.insert(diff.path);
    }
    return int(paths.size());
}

// Models, effort and approval mode.

void ThreadState::setChangingModel(bool changing) {
    assign(changingModel_, changing, &ThreadState::changingModelChanged);
}

void ThreadState::setPendingModelSelection(const std::optional<QString>& modelId) { pendingModelSelection_ = modelId; }

// The choice is written to config_ as well, so that startConfig carries it into the next start. It
// also ends a model change in progress.
void ThreadState::selectModel(const QString& modelId) {
    assign(selectedModel_, std::optional<QString>(modelId), &ThreadState::selectedModelChanged);
    config_.model = modelId;
    setChangingModel(false);
}

namespace {

// "xhigh" reads "Extra high"; any other id has each word's first letter upper-cased.
QString effortLabel(const QString& effortId) {
    if (effortId == QLatin1String("xhigh")) return QStringLiteral("Extra high");
    QString label = effortId;
    bool wordStart = true;
    for (QChar& c : label) {
        const bool inWord = c.isLetterOrNumber();
        // The rest of each word is lowered, so "HIGH-speed" reads "High-Speed".
        c = inWord && wordStart ? c.toUpper() : c.toLower();
        wordStart = !inWord;
    }
    return label;
}

}  // namespace

// The selected model wins over the current one. If the session does not list it, the result is
// empty, with no second try using the current model.
std::optional<SessionModel> ThreadState::effortModel() const {
    const std::optional<QString> modelId = selectedModel_ ? selectedModel_ : currentModel_;
    if (!modelId || !sessionModels_) return std::nullopt;
    for (const SessionModel& model : *sessionModels_)
        if (model.id == *modelId) return model;
    return std::nullopt;
}

QList<ThreadState::EffortOption> ThreadState::effortOptions() const {
    QList<EffortOption> options;
    // Until the session reports its models, the engine's fixed table supplies the choices. After
    // that, a model that is unlisted or names no efforts yields an empty list.
    if (!sessionModels_) {
        for (const EngineEffortRow& row : engineEfforts(config_.engine)) options.append({row.id, row.label});
        return options;
    }
    const std::optional<SessionModel> model = effortModel();
    if (!model || !model->supportedEfforts) return options;
    for (const QString& effort : *model->supportedEfforts) options.append({effort, effortLabel(effort)});
    return options;
}

QString ThreadState::defaultEffortLabel() const {
    const std::optional<SessionModel> model = effortModel();
    if (model && model->defaultEffort) return QStringLiteral("Default · ") + effortLabel(*model->defaultEffort);
    return QStringLiteral("Default");
}

// The session's own name comes first, then the engine table's label, and an id unknown to both is
// shown as it is.
QString ThreadState::modelLabel(const QString& modelId) const {
    if (sessionModels_)
        for (const SessionModel& model : *sessionModels_)
            if (model.id == modelId) return model.name;
    for (const EngineModelRow& row : engineModels(config_.engine))
        if (row.id == modelId) return row.label;
    return modelId;
}

QString ThreadState::modelDisplay() const {
    const QString next = QStringLiteral("Next · ");
    if (awaitingFirstEngineTurn_) {
        const std::optional<QString> modelId = selectedModel_ ? selectedModel_ : currentModel_;
        return next + (modelId ? modelLabel(*modelId) : QStringLiteral("Default"));
    }
    // A selection that differs from the current model is shown as upcoming, also when no current
    // model is known. The "not reported" text below is therefore reached only when nothing is
    // selected either.
    if (selectedModel_ && currentModel_ != selectedModel_) return next + modelLabel(*selectedModel_);
    if (!currentModel_) return QStringLiteral("Model not reported");
    return modelLabel(*currentModel_);
}

void ThreadState::setMode(ApprovalMode mode) {
    applyMode(mode, [](AgentThread& thread, ApprovalMode newMode) { thread.setApprovalMode(newMode); });
}

// The mode is changed before the engine is asked and put back if the engine refuses with a
// CoreError. Without a thread it is just kept for startConfig. An earlier restart offer is
// withdrawn first, so it cannot outlast a newer choice.
void ThreadState::applyMode(ApprovalMode mode, const ModeChange& change) {
    assign(modeRestartRequest_, {}, &ThreadState::modeRestartRequestChanged);
    const ApprovalMode previous = mode_;
    assign(mode_, mode, &ThreadState::modeChanged);
    if (!thread_) return;
    try {
        change(*thread_, mode);
    } catch (const CoreError& error) {
        assign(mode_, previous, &ThreadState::modeChanged);
        const QString description = error.description();
        // The engine can take this mode only in a new process; the transcript offers the restart.
        if (description.contains(QLatin1String("Restart this Codex thread")))
            assign(modeRestartRequest_, std::optional<ApprovalMode>(mode), &ThreadState::modeRestartRequestChanged);
        else if (reportError)
            reportError(description);
    }
}
