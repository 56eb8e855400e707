#pragma once

// The observable model of one chat with an engine, on the main thread: its transcript,
// the delivery of the user's messages, the engine process and turn, models, effort and
// approval mode, pending approvals and the draft. The core client registers, starts,
// feeds and stops it (its calls are virtual, so the client's tests can record them);
// every prompt to the engine leaves through send(). States are shared (std::shared_ptr)
// between the client and whoever made them.

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "agents/AskNote.h"
#include "boundary/BoundaryEvents.h"
#include "boundary/BoundaryRecords.h"
#include "chatstate/Handoff.h"
#include "chatstate/TranscriptModel.h"

class AgentThread;

class ThreadState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Chats are made by the lane store and the other creators of chats")
    Q_PROPERTY(TranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QStringList attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)

public:
    // One transcript entry; its identity is its id.
    struct Item {
        enum Kind { user, assistant, note, thought, tool };
        Kind kind = user;
        QString id;
        // The text of every kind but tool.
        QString text;
        // Only for tool; its id is the item's id.
        ToolCall call;

        static Item make(Kind kind, QString id, QString text) { return {kind, std::move(id), std::move(text), {}}; }
        static Item toolCall(ToolCall call) { return {tool, call.id, {}, std::move(call)}; }
        bool operator==(const Item&) const = default;
    };

    enum class Delivery { queued, sent, failed };

    // The turn.
    struct Status {
        enum Kind { exited, starting, idle, running };
        Kind kind = idle;
        std::int32_t exitCode = 0;  // only for exited

        bool operator==(const Status& other) const {
            return kind == other.kind && (kind != exited || exitCode == other.exitCode);
        }
    };

    // The engine process of the chat.
    struct ProcessState {
        enum Kind { exited, dormant, starting, running };
        Kind kind = dormant;
        std::int32_t exitCode = 0;  // only for exited

        bool operator==(const ProcessState& other) const {
            return kind == other.kind && (kind != exited || exitCode == other.exitCode);
        }
    };

    // The engine switches of this chat.
    struct SwitchHistory {
        struct Row {
            QString id;
            int afterItemCount = 0;
            QString engine;
            int turns = 0;
            // The marker note's text: "Switched to <engine> · context carried over (<turns> turns)".
            QString text() const;
            bool operator==(const Row&) const = default;
        };
        QList<Row> rows;
        QString context;
        bool operator==(const SwitchHistory&) const = default;
    };

    struct EffortOption {
        QString id;
        QString label;
        bool operator==(const EffortOption&) const = default;
    };

    // Nothing reaches the core: the state starts dormant and idle with an empty transcript.
    ThreadState(ThreadConfig config, WorkspaceInfo workspace);
    ~ThreadState() override;

    // A new upper-case UUID made with the state; unrelated to the core's thread id.
    virtual QString id() const { return id_; }
    // The engine's core thread while one is attached.
    virtual std::shared_ptr<AgentThread> thread() const { return thread_; }
    virtual ThreadConfig config() const { return config_; }
    const WorkspaceInfo& workspace() const { return workspace_; }

    virtual ProcessState process() const { return process_; }
    virtual void setProcess(ProcessState process);
    Status status() const { return status_; }
    bool sending() const { return sending_; }
    const QString& exitDetails() const { return exitDetails_; }

    const QList<Item>& items() const { return items_; }
    TranscriptModel* transcript() const { return transcript_; }
    // Makes room for `more` items at the end, so adding them copies none of those before.
    void reserveItems(qsizetype more) { items_.reserve(items_.size() + more); }
    // Adds an entry of another subsystem (a note, a question) at the end, or at `row`.
    void appendItem(const Item& item);
    void insertItem(qsizetype row, const Item& item);
    // Rewrites an entry in place (a question's note as the question moves on).
    void replaceItem(qsizetype row, const Item& item);
    const QHash<QString, Delivery>& delivery() const { return delivery_; }
    const QHash<QString, QStringList>& messageFiles() const { return messageFiles_; }
    // The files each user message was sent with, kept after its turn (for a retry).
    const QHash<QString, QStringList>& sentFiles() const { return sentFiles_; }
    const QStringList& awaitingEcho() const { return awaitingEcho_; }
    const std::optional<QString>& activeMessage() const { return activeMessage_; }
    const std::optional<QString>& lastTurnError() const { return lastTurnError_; }

    const QMap<QString, AskNote>& askNotes() const { return askNotes_; }
    void setAskNotes(const QMap<QString, AskNote>& notes);
    const QList<ApprovalRequest>& pendingApprovals() const { return pendingApprovals_; }
    // Whoever answered a request removes it.
    void removeApproval(const QString& approvalId);
    // Whether the whole text of a pending request has been on screen: only then may the user let
    // it run. The mark belongs to the request, whichever view showed it, and goes with it.
    bool approvalSeen(const QString& approvalId) const { return seenApprovals_.contains(approvalId); }
    void markApprovalSeen(const QString& approvalId);

    const QString& draft() const { return draft_; }
    void setDraft(const QString& draft);
    const QStringList& attachments() const { return attachments_; }
    void setAttachments(const QStringList& attachments);

    const std::optional<Usage>& lastUsage() const { return lastUsage_; }
    const std::optional<QDateTime>& turnStartedAt() const { return turnStartedAt_; }
    const std::optional<QDateTime>& lastTurnEndedAt() const { return lastTurnEndedAt_; }
    const std::optional<int>& lastThoughtSeconds() const { return lastThoughtSeconds_; }
    // The duration of each thought that finished while streamed, by thought-item id, in whole
    // seconds rounded up and at least 1; each thought keeps its own.
    const QHash<QString, int>& thoughtSeconds() const { return thoughtSeconds_; }
    int turnCount() const { return turnCount_; }
    bool awaitingFirstEngineTurn() const { return awaitingFirstEngineTurn_; }
    const SwitchHistory& switchHistory() const { return switchHistory_; }

    // Models, effort and approval mode.
    virtual std::optional<QList<SessionModel>> sessionModels() const { return sessionModels_; }
    const std::optional<QString>& currentModel() const { return currentModel_; }
    const std::optional<QString>& selectedModel() const { return selectedModel_; }
    virtual bool changingModel() const { return changingModel_; }
    virtual void setChangingModel(bool changing);
    // A model id to confirm when the engine next reports it as current.
    virtual std::optional<QString> pendingModelSelection() const { return pendingModelSelection_; }
    virtual void setPendingModelSelection(const std::optional<QString>& modelId);
    // Sets the chosen model and the configuration's model; changingModel back to false.
    virtual void selectModel(const QString& modelId);
    // The reported model the effort choices belong to: the chosen (else current) one.
    std::optional<SessionModel> effortModel() const;
    QList<EffortOption> effortOptions() const;
    QString defaultEffortLabel() const;
    QString modelDisplay() const;
    virtual ApprovalMode mode() const { return mode_; }
    const std::optional<ApprovalMode>& modeRestartRequest() const { return modeRestartRequest_; }
    // Changes the mode at once and passes it to a running engine.
    void setMode(ApprovalMode mode);
    // The engine call of a mode change; throws the core's error when the engine refuses.
    using ModeChange = std::function<void(AgentThread& thread, ApprovalMode mode)>;
    // Sets the mode and runs `change` with the attached thread; when it throws, restores
    // the previous mode and asks for a restart ("Restart this Codex thread") or reports the error.
    virtual void applyMode(ApprovalMode mode, const ModeChange& change);

    // The configuration to start the engine with: the current mode, and the resume id
    // unless the chat has no user message yet or awaits its first answer after a switch.
    virtual ThreadConfig startConfig() const;
    // Attaches a started thread: process running, turn idle, exit details empty.
    virtual void connect(std::shared_ptr<AgentThread> thread);
    // Keeps the resume id in the configuration and detaches the thread: process
    // dormant, turn idle, approvals, models and messages awaiting their echo cleared.
    virtual void disconnect(const std::optional<QString>& resumeId);

    // Applies a live batch in order, each run of streamed text of one kind in one append.
    virtual void apply(const QList<ThreadEvent>& events);
    // One event, live or from a stored transcript (which rebuilds the transcript and the
    // usage only).
    void apply(const ThreadEvent& event, bool replay);

    // A restored chat's stored history, read only once the chat is first shown: `load` starts
    // reading it (off the main thread, applied a slice at a time). Whatever must come after it
    // (a live event, a prompt, an engine start, a switch, a hand-off, an export, a transcript
    // read by a tool, a question to another agent) waits for it through afterHistory; nothing
    // reads a whole transcript on the main thread.
    struct DeferredHistory {
        std::function<void()> load;
    };
    void deferHistory(DeferredHistory history);
    // The chat is shown: its deferred history starts loading, once.
    void loadHistory();
    // Runs `then` once the stored history and everything that waited for it before are applied:
    // at once when nothing waits, else on a later turn of the event loop, after the deferred
    // history (whose read this starts when the chat was never shown), in the order asked. The
    // main thread never waits for the read meanwhile. A state that goes first runs `dropped`
    // instead (an answer someone waits for says so).
    void afterHistory(std::function<void()> then, std::function<void()> dropped = {});
    // Called by whoever loads the deferred history once all of it is applied.
    void historyApplied();
    bool historyDeferred() const { return deferredHistory_.has_value(); }
    // Whether something still waits for the stored history: what comes next waits too.
    bool historyPending() const { return deferredHistory_.has_value() || !afterHistory_.isEmpty(); }

    // Sends the trimmed draft with the attachments, starting a dormant engine first.
    void send();
    // Sends `text` as a message of the application's, the way `send` does, leaving the draft
    // and the attachments the user has in the composer as they are.
    void sendText(const QString& text);
    // Sends a failed message again, with the files it was first sent with.
    void sendAgain(const QString& itemId);

    // Takes the transcript over from the state that ran the chat before; messages still
    // on their way to the old engine become failed.
    void inheritTranscript(const ThreadState& other);

    // Records a switch to `engine` in the history file `file` (throws SwitchHistoryError,
    // changing nothing, when it cannot be written), then shows its marker at the end.
    void recordSwitch(const Engine& engine, const Handoff::CarryOver& carry, const QString& file);
    // Brings back the switches of the history file after a restart: the markers at their
    // places and the carried context in the system prompt. No file: nothing changes;
    // throws SwitchHistoryError, changing nothing, when the file cannot be read.
    void restoreSwitchHistory(const QString& file);
    // Whether an assistant item follows the last switch marker (or, without switches,
    // whether there is any).
    bool hasCurrentEngineAnswer() const;

    // The chat as Markdown: `items`, else the whole transcript, with the chat's folder
    // and model and the current time.
    QString markdownTranscript(const QString& title, const Engine& engine,
                               const std::optional<QList<Item>>& items = std::nullopt) const;
    static QString markdown(const QList<Item>& items, const QString& title, const Engine& engine,
                            const std::optional<QString>& model, const QString& folder, const QDateTime& date);

    // The last answer: of the transcript, or while the stored history is not applied yet, the
    // stored one when it was read for itself.
    QString lastAssistantText() const;
    // The text of the last answer a stored transcript `events` replays into (empty without one).
    static QString lastAnswerOf(const QList<ThreadEvent>& events);
    void setStoredLastAnswer(const QString& text) { storedLastAnswer_ = text; }
    bool storedLastAnswerKnown() const { return storedLastAnswer_.has_value(); }
    int toolCallCount() const;
    // Distinct paths changed by edit calls.
    int filesEdited() const;

    // Installed by the core client: shows a failure of a prompt or a mode change.
    std::function<void(const QString&)> reportError;
    // Installed by the core client: starts the engine on demand; true once it runs.
    std::function<QFuture<bool>()> startProcess;
    // Installed by the lane store on switched chats: false forbids prompting.
    std::function<bool()> canStartEngine;

signals:
    void processChanged();
    void statusChanged();
    void sendingChanged();
    void exitDetailsChanged();
    void itemsChanged();
    void deliveryChanged();
    void askNotesChanged();
    void pendingApprovalsChanged();
    void approvalSeenChanged();
    void draftChanged();
    void attachmentsChanged();
    void lastUsageChanged();
    void turnStartedAtChanged();
    void lastTurnEndedAtChanged();
    void lastThoughtSecondsChanged();
    void turnCountChanged();
    void awaitingFirstEngineTurnChanged();
    void sessionModelsChanged();
    void currentModelChanged();
    void changingModelChanged();
    void selectedModelChanged();
    void modeChanged();
    void modeRestartRequestChanged();

private:
    friend class TranscriptModel;

    // Stores `value` and notifies when it differs.
    template <class T>
    void assign(T& member, const T& value, void (ThreadState::*changed)()) {
        if (member == value) return;
        member = value;
        emit(this->*changed)();
    }
    void setStatus(Status status) { assign(status_, status, &ThreadState::statusChanged); }
    void setSending(bool sending) { assign(sending_, sending, &ThreadState::sendingChanged); }
    void setAwaitingFirstEngineTurn(bool awaiting);
    void setDelivery(const QString& itemId, Delivery delivery);
    void removeDelivery(const QString& itemId);
    void setTurnStartedAt(const std::optional<QDateTime>& at);

    // A new UUID in upper-case text, for the state and its items.
    static QString newId();
    qsizetype indexOf(const QString& itemId) const;
    // Whether an item counts for the places of switch markers: not notes, not the
    // questions to named agents.
    bool isCounted(const Item& item) const;
    // Live reasoning text, timing a thought that starts; live answer text, which ends it.
    void streamThought(const QString& text);
    void streamAnswer(const QString& text);
    // Appends to the streamed answer or thought, or starts a new one.
    void appendStreaming(const QString& text, bool thought);
    // Ends the timing of the thought being streamed.
    void closeThought();
    void clearStreaming();
    void applyEcho(const QString& text);
    void updateToolCall(const ToolCall& update);
    void endTurn(const ThreadEvent::turnCompleted& completed);
    void exit(const ThreadEvent::exited& exited);
    void applyError(const QString& message);
    void applySessionModels(const ThreadEvent::sessionModels& models);

    // The road both sends share: `sentDraft` is the draft the text came from, cleared once sent.
    void deliver(const QString& text, const QStringList& files, const std::optional<QString>& sentDraft);
    // Hands one message to the engine; `originalDraft` only for a send, `retryId` only for
    // a resend.
    void prompt(const QString& text, const QStringList& files, const std::optional<QString>& originalDraft,
                const std::optional<QString>& retryId);
    QString preparePrompt(const QString& text, const QStringList& files, const std::optional<QString>& retryId);
    // Awaits the stored history and the engine start on the main thread, then runs `started`;
    // sending ends after.
    void afterStart(std::function<void(bool started)> started);
    // Runs what waited for the stored history, in order.
    void runAfterHistory();
    // Applies a live batch once nothing waits for the stored history.
    void applyLive(const QList<ThreadEvent>& events);
    bool vetoed() const { return canStartEngine && !canStartEngine(); }

    QString modelLabel(const QString& modelId) const;

    std::shared_ptr<AgentThread> thread_;
    ThreadConfig config_;
    // The system prompt the chat was made with; restored switches add their context to it.
    const std::optional<QString> baseSystemPrompt_ = config_.systemPrompt;
    WorkspaceInfo workspace_;
    QString id_;
    ProcessState process_;
    bool sending_ = false;
    std::optional<QList<SessionModel>> sessionModels_;
    std::optional<QString> currentModel_;
    bool changingModel_ = false;
    std::optional<QString> selectedModel_;
    bool awaitingFirstEngineTurn_ = false;
    std::optional<QString> pendingModelSelection_;
    QString exitDetails_;
    QHash<QString, Delivery> delivery_;
    QHash<QString, QStringList> messageFiles_;
    QHash<QString, QStringList> sentFiles_;
    QStringList awaitingEcho_;
    std::optional<QString> activeMessage_;
    SwitchHistory switchHistory_;
    QList<Item> items_;
    QMap<QString, AskNote> askNotes_;
    std::optional<QString> lastTurnError_;
    QList<ApprovalRequest> pendingApprovals_;
    QSet<QString> seenApprovals_;
    Status status_;
    std::optional<Usage> lastUsage_;
    ApprovalMode mode_;
    QString draft_;
    QStringList attachments_;
    std::optional<QDateTime> turnStartedAt_;
    std::optional<QDateTime> lastTurnEndedAt_;
    std::optional<int> lastThoughtSeconds_;
    QHash<QString, int> thoughtSeconds_;
    std::optional<QDateTime> thoughtStartedAt_;
    int turnCount_ = 0;
    std::optional<QString> streamingAssistantId_;
    std::optional<QString> streamingThoughtId_;
    std::optional<ApprovalMode> modeRestartRequest_;
    std::optional<DeferredHistory> deferredHistory_;
    std::optional<QString> storedLastAnswer_;
    // What waits for the stored history, and what to run instead should the state go first.
    QList<std::pair<std::function<void()>, std::function<void()>>> afterHistory_;
    TranscriptModel* transcript_;
};
