#include "window/KelvaranApp.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <utility>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "bridge/BindingCheck.h"
#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "design/DesktopAppearance.h"
#include "design/QV.h"
#include "design/Theme.h"
#include "design/ToastCenter.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "foundation/Clock.h"
#include "foundation/CommandBus.h"
#include "foundation/Notifier.h"
#include "foundation/QVTrace.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "inbox/InboxStore.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/LocalMCPServer.h"
#include "panes/TerminalPaneModel.h"
#include "panes/TerminalTranscript.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"
#include "sessionrecords/LayoutRecord.h"
#include "updates/Updater.h"
#include "window/MainWindowState.h"
#include "window/UnixSignalQuit.h"
#include "window/WindowSnapshot.h"

namespace {

constexpr int memoryTraceIntervalMs = 30 * 1000;
// How long a later launch waits for the running one to take its arguments.
constexpr std::chrono::seconds handOverPatience{30};

}  // namespace

KelvaranApp::KelvaranApp(QObject* parent) : QObject(parent) {}

bool KelvaranApp::start() {
    BindingCheck::ensureCoreInitialized();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The window's application id: docks match it, and the launcher badge, to "ormiva.desktop".
    QGuiApplication::setDesktopFileName(QStringLiteral("ormiva"));
    UnixSignalQuit::install();
    if (!claimDataFolder()) return false;
    const CoreResult<std::shared_ptr<Core>> opened = CoreClient::openCore(AppPaths::dataDir());
    if (!opened.value) {
        if (const std::optional<QString> file = CoreClient::damagedStoreFile(opened.error)) {
            // The reason follows "<file> is damaged: ".
            offerToSetAside(*file, opened.error.mid(opened.error.indexOf(QStringLiteral(": "), file->size()) + 2));
            return true;
        }
        StartFailure::tell(CoreClient::openFailure(AppPaths::dataDir(), opened.error));
        return false;
    }
    return startWith(*opened.value);
}

QQuickWindow* KelvaranApp::damagedStoreWindow() const {
    if (!damagedEngine_ || damagedEngine_->rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(damagedEngine_->rootObjects().first());
}

void KelvaranApp::offerToSetAside(const QString& file, const QString& reason) {
    damagedEngine_ = std::make_unique<QQmlApplicationEngine>();
    damagedEngine_->setInitialProperties({{QStringLiteral("file"), file}, {QStringLiteral("reason"), reason}});
    damagedEngine_->load(QUrl(QStringLiteral("qrc:/Ormiva/DamagedStoreWindow.qml")));
    QQuickWindow* window = damagedStoreWindow();
    if (!window) {
        StartFailure::tell(
            CoreClient::openFailure(AppPaths::dataDir(), file + QStringLiteral(" is damaged: ") + reason));
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return;
    }
    // Queued: the window's engine goes with the choice.
    connect(window, SIGNAL(setAsideChosen()), this, SLOT(setAsideChosen()), Qt::QueuedConnection);
    connect(window, SIGNAL(quitChosen()), this, SLOT(quitChosen()), Qt::QueuedConnection);
    damagedFile_ = file;
}

void KelvaranApp::setAsideChosen() {
    damagedEngine_.reset();
    // The WAL and shared-memory files go with it under the same new name, so the pair stays readable.
    const QString aside = damagedFile_ + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString failure;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile part(damagedFile_ + suffix);
        if (part.exists() && !part.rename(aside + suffix) && failure.isEmpty())
            failure = QStringLiteral("could not set aside %1: %2").arg(part.fileName(), part.errorString());
    }
    const CoreResult<std::shared_ptr<Core>> opened = failure.isEmpty()
                                                         ? CoreClient::openCore(AppPaths::dataDir())
                                                         : CoreResult<std::shared_ptr<Core>>{std::nullopt, failure};
    if (!opened.value || !startWith(*opened.value)) {
        if (!opened.value) StartFailure::tell(CoreClient::openFailure(AppPaths::dataDir(), opened.error));
        QCoreApplication::exit(1);
    }
}

void KelvaranApp::quitChosen() {
    damagedEngine_.reset();
    QCoreApplication::exit(1);
}

bool KelvaranApp::startWith(std::shared_ptr<Core> core) {
    createStores(std::move(core));
    QVTrace::event("startup.stores");

    desktop_ = new DesktopAppearance(this);
    desktop_->connectToPortal();
    theme_ = new Theme(settings_, desktop_, this);
    tokens_ = new QV(desktop_, this);
    windowState_ = new MainWindowState(*client_, *store_, *settings_, this);
    windowState_->setDelegations(delegations_);
    windowState_->setAgents(agents_);
    windowState_->setRoutines(routines_);
    windowState_->setInbox(inbox_);
    connect(windowState_->toasts(), &ToastCenter::laneActivated, this, &KelvaranApp::focusLane);
    connect(&Notifier::shared(), &Notifier::activated, this, [this](const QString& laneId) {
        focusLane(laneId);
        if (QQuickWindow* window = mainWindow()) window->requestActivate();
    });

    windowState_->setSessionPending(
        !AppPaths::launchWorkspaces().isEmpty() ||
        !LayoutRecord::savedWorkspaces(AppPaths::dataDir() + QStringLiteral("/layout.json")).isEmpty());
    engine_.setInitialProperties({{QStringLiteral("windowState"), QVariant::fromValue(windowState_)}});
    // A window that does not load (a QML module missing from this system) is said with its first error.
    QStringList loadErrors;
    const QMetaObject::Connection warnings =
        connect(&engine_, &QQmlEngine::warnings, this, [&loadErrors](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors) loadErrors << error.toString();
        });
    engine_.load(QUrl(QStringLiteral("qrc:/Ormiva/Main.qml")));
    disconnect(warnings);
    QVTrace::event("startup.window");
    QQuickWindow* window = mainWindow();
    if (!window) {
        StartFailure::tell(QStringLiteral("Ormiva cannot show its window: ") +
                           loadErrors.value(0, QStringLiteral("it did not load")));
        return false;
    }
    traceFirstFrame(*window);
    // Each time the window comes on screen it decides afresh whether the onboarding runs.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) windowState_->decideOnboarding();
    });
    if (window->isVisible()) windowState_->decideOnboarding();
    // The stores are wired and the session restored once the window has drawn its first
    // frame: the user sees the window at once, and the lanes come in after it.
    connect(window, &QQuickWindow::frameSwapped, this, &KelvaranApp::startUp,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    return true;
}

bool KelvaranApp::claimDataFolder() {
    const QString dataDir = AppPaths::dataDir();
    if (const std::optional<QString> failure = AppPaths::startFailure(dataDir)) {
        StartFailure::tell(*failure);
        return false;
    }
    instance_ = new SingleInstance(dataDir, this);
    SingleInstance::Claim claim = instance_->claim();
    if (claim == SingleInstance::Claim::held) {
        const QStringList arguments =
            SingleInstance::portableArguments(QCoreApplication::arguments(), QDir::currentPath());
        handedOver_ = instance_->handOver(arguments, handOverPatience);
        if (handedOver_) return false;
        // The running one may have quit meanwhile; then this launch is the one.
        claim = instance_->claim();
        if (claim == SingleInstance::Claim::held) {
            StartFailure::tell(QStringLiteral("Ormiva is already running over %1 and did not answer.").arg(dataDir));
            return false;
        }
    }
    if (claim == SingleInstance::Claim::lockUnusable) {
        StartFailure::tell(instance_->failure());
        return false;
    }
    connect(instance_, &SingleInstance::argumentsReceived, this, &KelvaranApp::takeArguments);
    return true;
}

void KelvaranApp::takeArguments(const QStringList& arguments) {
    const QStringList folders = AppPaths::workspacesIn(arguments);
    if (!startedUp_) {
        handedWorkspaces_ += folders;
    } else {
        for (const QString& folder : folders) windowState_->openFolder(folder);
    }
    QQuickWindow* window = mainWindow();
    if (!window) return;
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

void KelvaranApp::createStores(std::shared_ptr<Core> core) {
    // In this order: the core is open in the data directory before any other store reads a
    // file from it.
    const QString dataDir = AppPaths::dataDir();
    client_ = new CoreClient(std::move(core), this, CoreClient::EngineChecks::whenAsked);
    store_ = new LaneStore(dataDir, std::make_unique<AskService>(dataDir), this);
    settings_ = new AppSettings(dataDir, this);
    agents_ = new AgentStore(dataDir, this);
    routines_ = new RoutineStore(dataDir, this);
    scheduler_ = new RoutineScheduler(Clock::system(), this);
    // A named agent's chats take the agent's prompt, built afresh for each start.
    store_->agentSystemPrompt = [agents = QPointer<AgentStore>(agents_)](const QString& agentId) {
        return agents ? agents->systemPrompt(agentId) : std::nullopt;
    };
    // The preferences take the shared connector store; they sit below it, so it is made here.
    connectors_ = &ConnectorStore::shared();
    delegations_ = new DelegationStore(dataDir, this);
    inbox_ = new InboxStore(*connectors_, Clock::system(), this);
    // The chats' own tools: every chat started from here on gets its endpoint from it.
    LocalMCPServer::Options tools;
    tools.connectors = connectors_;
    mcpServer_ = new LocalMCPServer(dataDir, std::move(tools), this);
    client_->setMCPServer(mcpServer_);
}

void KelvaranApp::startUp() {
    // The window may be shown again (hidden and reopened); the wiring and the restore happen once.
    if (startedUp_) return;
    startedUp_ = true;
    // Crash reporting before anything else, so a crash while the session comes back is recorded.
    Diagnostics::start();
    Updater::of(*settings_)->start();
    Diagnostics::observeEngines(*client_);
    // Their login shells and probes would have competed with the first frame for the processor.
    client_->startEngineChecks();
    WindowSnapshot::installIfRequested();
    store_->attach(client_);
    // Listening before the restore, so the restored chats get their endpoints at once.
    mcpServer_->attach(store_, delegations_, settings_, true);
    mcpServer_->localAPI().attachAgents(agents_);
    store_->openURL = [](const QUrl& address) { QDesktopServices::openUrl(address); };
    if (QVTrace::stderrEnabled())
        connect(store_, &LaneStore::restoreProgressed, this, [this] {
            if (!store_->restoring()) QVTrace::event("session.restored");
        });
    store_->restore(AppPaths::launchWorkspaces() + std::exchange(handedWorkspaces_, {}));
    if (store_->restoring())
        connect(store_, &LaneStore::restoreProgressed, windowState_, [this] {
            if (!store_->restoring()) windowState_->setSessionPending(false);
        });
    else
        windowState_->setSessionPending(false);
    // Said once, at start: the agents page alone would look as if there never were agents.
    if (agents_->loadFailed())
        CommandBus::shared().post(
            QLatin1String(CommandBus::toast),
            QVariant::fromValue(ToastCenter::Toast::make(
                QStringLiteral("Could not read agents.json"),
                agents_->keptAs().isEmpty() ? QStringLiteral("agents.json is left as it is")
                                            : QStringLiteral("Kept as ") + QFileInfo(agents_->keptAs()).fileName(),
                ToastCenter::Toast::Kind::error)));
    else if (!agents_->cutNotice().isEmpty())
        CommandBus::shared().post(QLatin1String(CommandBus::toast),
                                  QVariant::fromValue(ToastCenter::Toast::make(
                                      QStringLiteral("Texts in agents.json were cut"),
                                      QStringLiteral("Agent mode says which; the file as it was is kept beside it"),
                                      ToastCenter::Toast::Kind::error)));
    // The lanes are coming back and the folders opening; runs that came due while the
    // application was closed start as soon as there is a folder to run in. The scheduler also
    // attaches the questions to named agents, after the restore has begun, so their notes find
    // the chats that are back (the rest as they come).
    mcpServer_->localAPI().attachRoutines(routines_);
    scheduler_->start(*routines_, *agents_, *store_, *client_);
    // Once the lanes are coming back, so the delegations find their chats.
    delegations_->attach(store_, client_);
    // Last, once every store it reads is wired; the local API decides approvals through it.
    inbox_->attach(store_, routines_, delegations_);
    mcpServer_->localAPI().attachInbox(inbox_);
    inbox_->recompute();
    startMemoryTrace();
}

// The start-up bench reads when the window first reached the screen, and the memory then.
void KelvaranApp::traceFirstFrame(QQuickWindow& window) {
    if (!QVTrace::stderrEnabled()) return;
    auto traced = std::make_shared<std::atomic_bool>(false);
    // On the render thread, where the frame is swapped: the main thread may be busy by then.
    connect(
        &window, &QQuickWindow::frameSwapped, this,
        [traced] {
            if (traced->exchange(true)) return;
            QVTrace::event("window.firstFrame",
                           [] { return QStringLiteral("rss=%1").arg(QVTrace::memoryFootprintMiB()); });
        },
        Qt::DirectConnection);
}

ToastCenter* KelvaranApp::toasts() const { return windowState_ ? windowState_->toasts() : nullptr; }

void KelvaranApp::focusLane(const QString& laneId) {
    if (Lane* lane = store_->lane(laneId)) store_->focus(*lane, LaneStore::FocusSource::pointer);
}

void KelvaranApp::startMemoryTrace() {
    if (!QVTrace::stderrEnabled()) return;
    const auto tick = [this] { QVTrace::memoryMark([this] { return memoryDetail(memoryCounts()); }); };
    tick();
    auto* timer = new QTimer(this);
    timer->setInterval(memoryTraceIntervalMs);
    connect(timer, &QTimer::timeout, this, tick);
    timer->start();
}

KelvaranApp::MemoryCounts KelvaranApp::memoryCounts() const {
    MemoryCounts counts;
    const QList<Lane*> lanes = store_->allLanes();
    counts.lanes = lanes.size();
    counts.threads = client_->threads().size();
    for (const std::shared_ptr<ThreadState>& thread : client_->threads()) counts.items += thread->items().size();
    for (Lane* lane : lanes) {
        const std::shared_ptr<TerminalPaneModel> terminal = lane->terminal();
        if (!terminal) continue;
        ++counts.terminals;
        counts.pending += terminal->pendingBytes();
        counts.rows += terminal->cachedTranscriptRows();
        counts.blocks += terminal->transcript().blocks().size();
    }
    counts.ptys = client_->core() ? client_->core()->openPtyCount() : 0;
    counts.events = client_->queuedEventCount();
    counts.subscriptions = inbox_->subscriptionCount();
    return counts;
}

QString KelvaranApp::memoryDetail(const MemoryCounts& counts) {
    return QStringLiteral(
               "lanes=%1 threads=%2 items=%3 terminals=%4 ptys=%5 pending=%6B rows=%7 blocks=%8 events=%9 subs=%10")
        .arg(counts.lanes)
        .arg(counts.threads)
        .arg(counts.items)
        .arg(counts.terminals)
        .arg(counts.ptys)
        .arg(counts.pending)
        .arg(counts.rows)
        .arg(counts.blocks)
        .arg(counts.events)
        .arg(counts.subscriptions);
}

QQuickWindow* KelvaranApp::mainWindow() const {
    const auto roots = engine_.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}
