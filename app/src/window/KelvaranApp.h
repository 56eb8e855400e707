#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>

class AgentStore;
class AppSettings;
class ConnectorStore;
class Core;
class CoreClient;
class DelegationStore;
class DesktopAppearance;
class InboxStore;
class LaneStore;
class LocalMCPServer;
class MainWindowState;
class QV;
class RoutineScheduler;
class RoutineStore;
class SingleInstance;
class Theme;
class ToastCenter;

// The application's entry object, made once by main: checks the core library, creates the
// shared stores in their fixed order (the core client first, so the data directory exists
// before any other store reads from it), shows the main window and, once the window has
// drawn its first frame, wires the stores together and restores the saved session.
class KelvaranApp : public QObject {
    Q_OBJECT
public:
    explicit KelvaranApp(QObject* parent = nullptr);

    // False when the main window could not be loaded, or when another process already runs over
    // the data folder: then this launch handed its arguments to it (`handedOver`) or could not.
    // A chat history file too damaged to open shows a window naming it instead, which sets it
    // aside and goes on, or quits (exit code 1).
    bool start();
    bool handedOver() const { return handedOver_; }

    // The window about a damaged chat history file, while it is shown.
    QQuickWindow* damagedStoreWindow() const;

    QQuickWindow* mainWindow() const;
    QQmlApplicationEngine& engine() { return engine_; }
    CoreClient* coreClient() const { return client_; }
    LaneStore* laneStore() const { return store_; }
    AppSettings* settings() const { return settings_; }
    AgentStore* agents() const { return agents_; }
    RoutineStore* routines() const { return routines_; }
    RoutineScheduler* scheduler() const { return scheduler_; }
    ConnectorStore* connectors() const { return connectors_; }
    DelegationStore* delegations() const { return delegations_; }
    InboxStore* inbox() const { return inbox_; }
    LocalMCPServer* mcpServer() const { return mcpServer_; }
    DesktopAppearance* desktop() const { return desktop_; }
    Theme* theme() const { return theme_; }
    MainWindowState* windowState() const { return windowState_; }
    ToastCenter* toasts() const;
    // Whether the start-up sequence has run.
    bool startedUp() const { return startedUp_; }

    // The memory trace's detail line, e.g. "lanes=4 threads=3 items=…"; `subscriptions` are
    // the inbox's (none while there is no inbox).
    struct MemoryCounts {
        qsizetype lanes = 0, threads = 0, items = 0, terminals = 0, ptys = 0, pending = 0, rows = 0, blocks = 0,
                  events = 0, subscriptions = 0;
    };
    static QString memoryDetail(const MemoryCounts& counts);

private slots:
    // The damaged file's window: set the file aside and start with a new one, or quit.
    void setAsideChosen();
    void quitChosen();

private:
    // True when this process is the one over the data folder; otherwise hands over the command line.
    bool claimDataFolder();
    // A later launch's command line: its workspaces open, and the window comes to the front.
    void takeArguments(const QStringList& arguments);
    void createStores(std::shared_ptr<Core> core);
    // The rest of start() once the core is open.
    bool startWith(std::shared_ptr<Core> core);
    // Shows the damaged file's window; its choice goes on with a new file, or quits.
    void offerToSetAside(const QString& file, const QString& reason);
    // Runs once, after the window's first frame: each step finishes before the next.
    void startUp();
    // A toast's or a system notification's click focuses its lane.
    void focusLane(const QString& laneId);
    void startMemoryTrace();
    void traceFirstFrame(QQuickWindow& window);
    MemoryCounts memoryCounts() const;

    CoreClient* client_ = nullptr;
    LaneStore* store_ = nullptr;
    AppSettings* settings_ = nullptr;
    AgentStore* agents_ = nullptr;
    RoutineStore* routines_ = nullptr;
    RoutineScheduler* scheduler_ = nullptr;
    ConnectorStore* connectors_ = nullptr;
    DelegationStore* delegations_ = nullptr;
    InboxStore* inbox_ = nullptr;
    LocalMCPServer* mcpServer_ = nullptr;
    DesktopAppearance* desktop_ = nullptr;
    Theme* theme_ = nullptr;
    QV* tokens_ = nullptr;
    MainWindowState* windowState_ = nullptr;
    bool startedUp_ = false;
    bool handedOver_ = false;
    SingleInstance* instance_ = nullptr;
    // Workspaces handed over before the session came back: opened with it.
    QStringList handedWorkspaces_;
    QQmlApplicationEngine engine_;
    // Only while the damaged file's window is shown.
    std::unique_ptr<QQmlApplicationEngine> damagedEngine_;
    QString damagedFile_;
};
