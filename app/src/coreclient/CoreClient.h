#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "boundary/BoundaryEvents.h"
#include "boundary/BoundaryRecords.h"
#include "bridge/CoreResult.h"
#include "coreclient/CoreClientDispatch.h"
#include "coreclient/CoreEventReceiver.h"

class AgentThread;
class Core;
class MCPServer;
class ThreadState;

// The application's one door to the core library, on the main thread. It opens the
// core in the data directory, drains the core's events into the chats and the state it
// publishes (workspaces, engines, sign-in state, registered chats, recent diagnostics,
// the last error, whether gh is present), and offers the core's operations, running the
// slow ones on background threads and handing their results back to the main thread.
// No operation throws: failures land in lastError.
class CoreClient : public CoreEventReceiver {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the one core client")
    Q_PROPERTY(QStringList diagnostics READ diagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QVariant ghAvailable READ ghAvailableValue NOTIFY ghAvailableChanged)
    Q_PROPERTY(QString historyWriteFailure READ historyWriteFailure NOTIFY historyWriteFailureChanged)

public:
    class Sink;
    class EventSpool;

    using DelegationCardRestorer = std::function<void(ThreadState& state, const QString& persistKey)>;

    static constexpr qsizetype diagnosticsLimit = 200;

    // When the engine checks (the engine list and gh, then each engine's sign-in state) start:
    // with the client, or when startEngineChecks() is called. The application starts them once
    // its window has drawn its first frame, which their login shells and probes would slow.
    enum class EngineChecks { atCreation, whenAsked };

    // Creates `dataDir` and opens the core there (a failure stops the application with a message
    // box that names the folder and the reason), subscribes the event sink and starts the engine
    // checks in the background, or leaves them for startEngineChecks().
    explicit CoreClient(const QString& dataDir, QObject* parent = nullptr,
                        EngineChecks checks = EngineChecks::atCreation);
    // The same over a core already opened with openCore().
    CoreClient(std::shared_ptr<Core> core, QObject* parent, EngineChecks checks);
    // Opens the core in `dataDir`, which exists; the core, or the reason it did not open (for
    // a damaged store file, the core's text "<file> is damaged: <reason>" as it is).
    static CoreResult<std::shared_ptr<Core>> openCore(const QString& dataDir);
    // The store file an open failure names as damaged ("<file> is damaged: <reason>"), if any.
    static std::optional<QString> damagedStoreFile(const QString& openError);
    // The sentence a start ends with when the core does not open in `dataDir` for `reason`.
    static QString openFailure(const QString& dataDir, const QString& reason);
    ~CoreClient() override;

    // Loads the engines and gh in the background, then probes each engine's sign-in state;
    // once per client, later calls do nothing.
    void startEngineChecks();

    const std::shared_ptr<Core>& core() const { return core_; }
    const std::shared_ptr<Sink>& sink() const { return sink_; }

    // The application's own MCP server, which makes and revokes the chats' tool endpoints;
    // none until the application has one. The client gives it the core's message search.
    MCPServer* mcpServer() const;
    void setMCPServer(MCPServer* server);

    // Installed by the delegation workflow; called for each registered chat with a persist key.
    DelegationCardRestorer restoreDelegationCards;

    // Sorted by name.
    const QList<WorkspaceInfo>& workspaces() const { return workspaces_; }
    // In the core's order; empty until the start-up load has finished.
    const QList<EngineInfo>& engines() const { return engines_; }
    // By engine binary name; no entry before a probe answered or while one runs.
    const QMap<QString, AuthStatus>& auth() const { return auth_; }
    // The registered chats, by ThreadState id.
    const QMap<QString, std::shared_ptr<ThreadState>>& threads() const { return threads_; }
    // The last 200 warnings and errors of the core, oldest first.
    QStringList diagnostics() const { return diagnostics_; }
    std::optional<QString> lastError() const { return lastError_; }
    // Credential-like parts of the text are redacted; every assignment notifies.
    void setLastError(const std::optional<QString>& text);
    // Absent until probed.
    std::optional<bool> ghAvailable() const { return ghAvailable_; }
    // "Ormiva cannot save chat history: " and the store's reason while its writes fail; empty
    // once they work again.
    QString historyWriteFailure() const { return historyWriteFailure_; }
    // Events received from the core and not yet drained; any thread.
    qint64 queuedEventCount() const;

    // Probes the engine's sign-in state again; the newest probe of an engine wins.
    void refreshAuth(const Engine& engine);
    // Opens a folder as a workspace off the main thread; the completion gets it, or
    // nothing after lastError was set. A folder already open, under any name, is not opened
    // again: the completion gets its workspace.
    void openWorkspace(const QString& path, std::function<void(std::optional<WorkspaceInfo>)> completion = {});
    // Forgets the workspace (an unknown id is no error) and re-reads the list.
    void closeWorkspace(const QString& workspaceId);

    // Worktree operations run off the main thread and answer on it. A failure sets
    // lastError and answers nothing (false for a discard), except the status, which
    // hands its error to the caller and leaves lastError alone.
    void createWorktree(const WorkspaceInfo& workspace, const QString& name,
                        std::function<void(std::optional<WorktreeInfo>)> completion);
    void worktreeStatus(const WorkspaceInfo& workspace, const QString& path,
                        std::function<void(const CoreResult<WorktreeStatus>&)> completion);
    void mergeWorktree(const WorkspaceInfo& workspace, const QString& path, MergeMode mode,
                       const std::optional<QString>& message,
                       std::function<void(std::optional<MergeResult>)> completion);
    // Answers the new commit's id.
    void commitWorktree(const QString& path, const QString& message,
                        std::function<void(std::optional<QString>)> completion);
    // Answers the pull request's address, or the hosting site's compare page.
    void pushAndPR(const WorkspaceInfo& workspace, const QString& path, const QString& title, const QString& body,
                   std::function<void(std::optional<QString>)> completion);
    // Removes the worktree, and its branch unless `deleteBranch` is false.
    void discardWorktree(const WorkspaceInfo& workspace, const QString& path, std::function<void(bool)> completion,
                         bool deleteBranch = true);
    // The core's search of the stored messages of these chats (an agent's only, when given),
    // run off the main thread; the completion gets the matches or the error, and lastError is
    // left alone. The chat search of the sidebar and the MCP server's session search use it.
    void searchMessages(const QString& query, const QList<SearchSession>& sessions,
                        const std::optional<QString>& agentId,
                        std::function<void(const CoreResult<QList<MessageSearchResult>>&)> completion);

    // A chat's stored events, read off the main thread; the completion gets them or the error,
    // and lastError is left alone.
    void readHistory(const QString& persistKey, std::function<void(const CoreResult<QList<ThreadEvent>>&)> completion);
    // The text of a chat's last stored answer (empty without one), read off the main thread
    // without keeping the history; the completion gets it or the error, and lastError is left alone.
    void readLastAnswer(const QString& persistKey, std::function<void(const CoreResult<QString>&)> completion);

    // The changed files of a folder, as git lists them, read off the main thread; the
    // completion gets them or the error, and lastError is left alone.
    void changes(const QString& cwd, std::function<void(const CoreResult<QList<ChangedFile>>&)> completion);

    // Passes an approval decision to the engine that asked; false (and lastError) when
    // the core refused it.
    bool decide(const QString& approvalId, ApprovalDecision decision);
    // Asks the chat's engine to switch to a model it reported. Codex switches at once;
    // the others confirm with their next model report.
    void setModel(const std::shared_ptr<ThreadState>& state, const QString& modelId);

    // Chats. A chat is registered from registerThread until closeThread; its engine may
    // start and stop any number of times in between.
    //
    // Files the chat under its id, restores its delegation cards, and installs its hooks:
    // errors go to lastError, starts on demand go through ensureRunning.
    void registerThread(const std::shared_ptr<ThreadState>& state);
    // Starts the chat's engine on the main thread; true when it runs.
    bool startThreadNow(const std::shared_ptr<ThreadState>& state) { return !startThreadFailure(state); }
    // The same start for a caller that reports the failure itself: none when the engine runs,
    // else why it did not start (also left in lastError).
    std::optional<QString> startThreadFailure(const std::shared_ptr<ThreadState>& state);
    // Starts the chat's engine off the main thread unless it runs; concurrent calls for one
    // chat share one start. Events that arrive while it starts are applied right after it
    // connects. True when the engine runs.
    QFuture<bool> ensureRunning(const std::shared_ptr<ThreadState>& state);
    // Closes the chat's engine, keeping its resume id in the chat's configuration. True when
    // the engine was closed, or when the chat had none and is dormant.
    bool stopThread(const std::shared_ptr<ThreadState>& state);
    // Stops and unregisters the chat and revokes its tool endpoints; with a persist key,
    // deletes its stored events too (also for a chat that is not registered). False only
    // when stopping failed.
    bool closeThread(const QString& stateId, const std::optional<QString>& deleteHistory);

signals:
    void workspacesChanged();
    void threadsChanged();
    void enginesChanged();
    void authChanged();
    void diagnosticsChanged();
    void lastErrorChanged();
    void ghAvailableChanged();
    void historyWriteFailureChanged();

private:
    // Slow core calls run on process-wide pools and never hold up the client's end: a
    // result reaches the main thread through a context object that lives as long as the
    // process, and is dropped there when the client has gone meanwhile.
    enum class Priority { userInitiated, utility };
    static QThreadPool& pool(Priority priority);
    static QObject& mainThreadContext();

    // Runs `work` off the main thread, then `then` with its result on the main thread.
    template <class Work, class Then>
    void inBackground(Priority priority, Work work, Then then) {
        pool(priority).start(
            [client = QPointer<CoreClient>(this), work = std::move(work), then = std::move(then)]() mutable {
                // Moved along, so whatever `then` holds is released on the main thread.
                QMetaObject::invokeMethod(
                    &mainThreadContext(),
                    [client, then = std::move(then), result = work()] {
                        if (client) then(result);
                    },
                    Qt::QueuedConnection);
            });
    }

    // Runs a core call off the main thread; on the main thread a failure sets lastError,
    // then the completion gets the value, or nothing.
    template <class Work>
    void inBackgroundReporting(Work work, std::function<void(std::optional<std::invoke_result_t<Work&>>)> completion) {
        inBackground(
            Priority::userInitiated, [work] { return attempt(work); },
            [this, completion](const auto& result) {
                if (!result.value) setLastError(result.error);
                if (completion) completion(result.value);
            });
    }

    void receiveCoreEvents(const QList<CoreEvent>& events) override;
    void reportCoreEventFailure(const QString& message) override;

    bool finishStart(const std::shared_ptr<ThreadState>& state, const ThreadConfig& config,
                     const CoreResult<std::shared_ptr<AgentThread>>& started);
    void handle(const QList<CoreEvent>& events);
    void handleOther(const CoreEvent& event);
    void reloadWorkspaces();
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    QVariant ghAvailableValue() const { return ghAvailable_ ? QVariant(*ghAvailable_) : QVariant(); }

    std::shared_ptr<Core> core_;
    QPointer<MCPServer> mcpServer_;
    QList<WorkspaceInfo> workspaces_;
    // Folders being opened, by the path asked for: everyone awaiting the opening.
    QHash<QString, QList<std::function<void(std::optional<WorkspaceInfo>)>>> opening_;
    QList<EngineInfo> engines_;
    QMap<QString, AuthStatus> auth_;
    QMap<QString, std::shared_ptr<ThreadState>> threads_;
    QStringList diagnostics_;
    std::optional<QString> lastError_;
    std::optional<bool> ghAvailable_;
    QString historyWriteFailure_;
    std::shared_ptr<Sink> sink_;
    ThreadRoutes routes_;
    // Pending starts by ThreadState id: everyone awaiting the start.
    QHash<QString, QList<std::shared_ptr<QPromise<bool>>>> starts_;
    QHash<QString, QUuid> authGeneration_;
    bool engineChecksStarted_ = false;
};
