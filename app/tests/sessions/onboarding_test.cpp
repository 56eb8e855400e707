/*
 * Drives the first-run flow at two levels: the Onboarding object alone for its rules about folders
 * and default engines, and the whole OnboardingView in a window for pages, keys and the first
 * chat. Four core clients with different engines are made once in initTestCase and shared, while
 * the settings and the lane store are the same for whichever client a case uses. init() clears the
 * remembered folders, the done marker, the layout file and the last error before each case.
 * Workspaces opened in the core stay open, so the order of the cases matters: recentFoldersAsTable
 * expects a single open workspace and has to run before the cases that open more.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "sessions/Onboarding.h"
#include "support/ChatLaneSupport.h"
#include "support/DetectedClient.h"
#include "support/QmlScene.h"
#include "support/SignInProbes.h"
#include "support/TestRegistry.h"
#include "support/WheelScroll.h"

using namespace chatlanes;

namespace {

// Milliseconds, generous because most waits here depend on separate processes: the core, the
// sign-in probes and the scripted engine.
constexpr int deadline = 60000;

// The window counts the view's finished signals and gives it a panel object in place of a system
// dialog. open() sets selectedFolder before it emits accepted(), since a handler of that signal
// reads the folder, and it runs synchronously. It counts the call even when the folder is empty
// and nothing is accepted, so a cancelled choice can still be told from a panel that never opened.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property CoreClient client
    required property LaneStore store
    required property AppSettings settings
    // The folder the stand-in panel hands back; none: the user cancels.
    property url folder
    property int finishedCount: 0
    width: 900
    height: 640
    color: Theme.surface0

    QtObject {
        id: panel
        objectName: "panel"
        property url selectedFolder
        property int opened: 0
        signal accepted()
        function open() {
            opened += 1
            if (window.folder.toString() === "") return
            selectedFolder = window.folder
            accepted()
        }
    }

    OnboardingView {
        objectName: "view"
        anchors.fill: parent
        client: window.client
        store: window.store
        settings: window.settings
        folderPanel: panel
        onFinished: window.finishedCount += 1
    }
}
)";

// Gives an empty string when the file cannot be opened, so a polling check can begin before the
// engine has written its log.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// The first-run onboarding over the real core, lane store and folders: the recent folders,
// choosing a folder, finishing, the default engine's automatic choice, the engines page and
// the first chat with the scripted Claude engine.
class OnboardingTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;
    SignInProbes probes_;
    // Each extra client gets a data folder of its own, so one client's core state cannot show up
    // in another's. The folders are declared before the clients and so are destroyed after them.
    QTemporaryDir bareData_;
    QTemporaryDir terminalData_;
    QTemporaryDir probedData_;
    QTemporaryDir folders_;
    std::unique_ptr<CoreClient> bare_;
    std::unique_ptr<CoreClient> terminalOnly_;
    std::unique_ptr<CoreClient> probed_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

    LaneStore& store() { return *setup_.store; }
    CoreClient& client() { return *setup_.core.client; }

    // mkpath also makes missing parents and succeeds when the folder exists, so names such as
    // "anna/app" work and a case may ask twice. A failure aborts the run, because QVERIFY cannot
    // be used in a function that returns a value.
    QString folder(const QString& name) {
        const QString path = folders_.filePath(name);
        if (!QDir().mkpath(path)) qFatal("no folder %s", qPrintable(path));
        return path;
    }
    // Builds the flow without a view. The client is set last, when the settings and the store are
    // already in place for whatever its engines and workspaces bring about. The store is the lane
    // store's own even when another client is passed.
    std::unique_ptr<Onboarding> onboardingOver(CoreClient& client) {
        auto onboarding = std::make_unique<Onboarding>();
        onboarding->setSettings(settings_.get());
        onboarding->setStore(setup_.store.get());
        onboarding->setClient(&client);
        return onboarding;
    }
    // Returns nullptr when the QML does not load, which callers check before they use the scene.
    // An empty folder becomes an empty URL, which the scene's panel treats as the user cancelling.
    std::unique_ptr<QmlScene> sceneOver(CoreClient& client, const QString& folder) {
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(kScene,
                         {{QStringLiteral("client"), QVariant::fromValue(&client)},
                          {QStringLiteral("store"), QVariant::fromValue(setup_.store.get())},
                          {QStringLiteral("settings"), QVariant::fromValue(settings_.get())},
                          {QStringLiteral("folder"), folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder)}})) {
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }
    // Returns the flow that the view uses itself, not one made by onboardingOver(), so a case can
    // follow the pages it is clicking through. It is valid only as long as the scene.
    static Onboarding* flowOf(const QmlScene& scene) {
        return scene.find(QStringLiteral("view"))->property("onboarding").value<Onboarding*>();
    }
    // Turns the wheel over the page until the item is in the window, as a user scrolls to a
    // button below the fold, then clicks it.
    static void click(const QmlScene& scene, const QString& name) {
        // A page that just came is laid out on the next polish; until then its items sit elsewhere.
        QVERIFY(QQuickTest::qWaitForPolish(scene.window.get(), deadline));
        QQuickItem* target = scene.find(name);
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        // Scrolling moves the target, so its centre is worked out after this, in the click below.
        // Taken before, the point could lie outside the window or on another item.
        QVERIFY2(scrollIntoView(scene.window.get(), scene.find(QStringLiteral("onboardingScroller")), target, deadline),
                 qPrintable(name));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    // A missing item reads as an empty string, so a QTRY comparison can keep polling while a page
    // is still being made.
    static QString text(const QmlScene& scene, const QString& name) {
        QQuickItem* item = scene.find(name);
        return item ? item->property("text").toString() : QString();
    }
    // Waits for the colours to settle in each appearance before the picture is taken, and leaves
    // the settings on dark, as initTestCase set them.
    void screenshots(const QmlScene& scene, const QString& name) {
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            QTRY_VERIFY_WITH_TIMEOUT(QmlScene::fillsSettled(scene.window->contentItem()), deadline);
            scene.screenshot(QStringLiteral("onboarding-") + name + QLatin1Char('-') + appearance);
        }
        settings_->setAppearance(QStringLiteral("dark"));
    }
    // Writes the file where the store looks for its layout. Opening it write-only truncates it, so
    // nothing of an earlier layout remains, and the empty lane list leaves the workspaces as the
    // only content.
    void writeLayout(const QStringList& workspaces) {
        QFile file(store().layoutPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QJsonObject layout{{QStringLiteral("workspaces"), QJsonArray::fromStringList(workspaces)},
                                 {QStringLiteral("lanes"), QJsonArray()}};
        file.write(QJsonDocument(layout).toJson(QJsonDocument::Compact));
    }

private slots:
    void initTestCase() {
        // Four clients: no engine; Kimi Code alone (terminal only); Claude Code and Codex with
        // sign-in probes the test answers; and the lane store's, with the scripted Claude
        // engine and a Codex that cannot start.
        bare_ = detectedClient(bareData_.path());
        QVERIFY(bare_);
        SignInProbes::install("QV_ENGINE_BINARY_KIMI");
        terminalOnly_ = detectedClient(terminalData_.path());
        QVERIFY(terminalOnly_);
        // The variables belong to the whole process, and a client looks for its engines with the
        // values of that moment. Kimi Code is taken out here so that the next clients do not find
        // it as well.
        qunsetenv("QV_ENGINE_BINARY_KIMI");
        SignInProbes::install("QV_ENGINE_BINARY_CLAUDE");
        SignInProbes::install("QV_ENGINE_BINARY_CODEX");
        probed_ = detectedClient(probedData_.path());
        QVERIFY(probed_);
        // The path names a file that does not exist. The client still lists Codex, since the count
        // below is two, but starting it fails, which aFailedChatKeepsThePage needs.
        qputenv("QV_ENGINE_BINARY_CODEX", folders_.filePath(QStringLiteral("no-such-codex")).toLocal8Bit());
        QVERIFY(setup_.open());
        QTRY_COMPARE_WITH_TIMEOUT(client().engines().size(), 2, deadline);
        // Checked after the variables have changed several times: the earlier clients must have
        // kept the engines they found when they were made, with none, one and two in that order.
        QVERIFY(bare_->engines().isEmpty());
        QCOMPARE(terminalOnly_->engines().size(), 1);
        QCOMPARE(probed_->engines().size(), 2);
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        settings_->setAppearance(QStringLiteral("dark"));
    }
    // Ends the clients while their temporary folders still exist; those are members and go later,
    // with the test object.
    void cleanupTestCase() {
        setup_.close();
        probed_.reset();
        terminalOnly_.reset();
        bare_.reset();
    }
    // Qt Test calls this before every case. The done marker goes back to unset, not to false,
    // which is the state of a first run. The default engine is left as the case before set it.
    void init() {
        settings_->setRecentFolders({});
        settings_->setOnboardingDone(std::nullopt);
        QFile::remove(store().layoutPath());
        client().setLastError(std::nullopt);
    }

    // Open workspaces first, then the remembered folders, then layout.json's: each once, only
    // folders that exist, at most six; "~" stands for the home folder only on a path boundary.
    void recentFoldersAsTable() {
        const QString open = setup_.core.workspace.path;
        const QString a = folder(QStringLiteral("a"));
        const QString gone = folder(QStringLiteral("gone"));
        // Made and then removed, so the path is well formed and certain not to exist.
        QVERIFY(QDir(gone).removeRecursively());
        const QString file = folders_.filePath(QStringLiteral("plain.txt"));
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString b = folder(QStringLiteral("b"));
        const QString c = folder(QStringLiteral("c"));
        const QString d = folder(QStringLiteral("d"));
        const QString e = folder(QStringLiteral("e"));
        const QString f = folder(QStringLiteral("f"));
        const QString saved = folder(QStringLiteral("saved"));
        struct Case {
            const char* name;
            QStringList recent;
            std::optional<QStringList> layout;
            QByteArray rawLayout;
            QStringList expected;
        };
        // In the fourth row the sources give a, open, b and then b, a, saved. With the open
        // workspace first and repeats dropped, that leaves open, a, b, saved. In the fifth, the
        // open workspace and a to e already make six, so f and the saved folder are cut.
        const QList<Case> cases{
            {"only the open workspace", {}, std::nullopt, {}, {open}},
            {"remembered, then saved", {a}, QStringList{saved}, {}, {open, a, saved}},
            {"a deleted folder and a file are left out", {gone, file, a}, QStringList{gone}, {}, {open, a}},
            {"duplicates keep their first place", {a, open, b}, QStringList{b, a, saved}, {}, {open, a, b, saved}},
            {"more than six", {a, b, c, d, e, f}, QStringList{saved}, {}, {open, a, b, c, d, e}},
            {"an unreadable layout adds nothing", {a}, std::nullopt, "{not json", {open, a}},
        };
        for (const Case& test : cases) {
            settings_->setRecentFolders(test.recent);
            // Removes the file of the row before, so a row without a layout is tested with no file
            // at all.
            QFile::remove(store().layoutPath());
            if (test.layout) writeLayout(*test.layout);
            if (!test.rawLayout.isEmpty()) {
                QFile layout(store().layoutPath());
                QVERIFY(layout.open(QIODevice::WriteOnly));
                layout.write(test.rawLayout);
            }
            // A new flow for each row, made after the settings and the file are written, so that
            // no list worked out for an earlier row can be reused.
            std::unique_ptr<Onboarding> onboarding = onboardingOver(client());
            QVERIFY2(onboarding->recentFolders() == test.expected,
                     qPrintable(QString::fromLatin1(test.name) + QStringLiteral(": ") +
                                onboarding->recentFolders().join(QStringLiteral(", "))));
        }

        // Folders that change while the page shows are worked out again; none at all: no rows.
        std::unique_ptr<Onboarding> onboarding = onboardingOver(*bare_);
        settings_->setRecentFolders({});
        QFile::remove(store().layoutPath());
        // The spy is attached after the reset above, so the one signal it counts comes from
        // noteRecentFolder. The client without engines has no workspace open either, which is why
        // the list can hold c alone and later be empty.
        QSignalSpy changed(onboarding.get(), &Onboarding::recentFoldersChanged);
        settings_->noteRecentFolder(c);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(onboarding->recentFolders(), QStringList{c});
        settings_->setRecentFolders({});
        QVERIFY(onboarding->recentFolders().isEmpty());

        // "~" only on a path boundary.
        const QByteArray home = qgetenv("HOME");
        const QString ann = folder(QStringLiteral("ann"));
        const QString annApp = folder(QStringLiteral("ann/app"));
        const QString annaApp = folder(QStringLiteral("anna/app"));
        // HOME becomes the "ann" folder. "ann/app" then shows as "~/app" and "ann" itself as "~",
        // while "anna/app" begins with the same characters but has no slash after them, so it
        // keeps its full path.
        qputenv("HOME", ann.toLocal8Bit());
        settings_->setRecentFolders({annApp, annaApp, ann});
        // The QML property gives rows with a name, a shown path and a real path, where the C++
        // getter gives plain paths. It has to be read before HOME is put back, since the
        // shortening depends on it.
        QVariantList rows = onboarding->property("recentFolders").toList();
        qputenv("HOME", home);
        QCOMPARE(rows.size(), 3);
        const QStringList shown{QStringLiteral("~/app"), annaApp, QStringLiteral("~")};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows[i].toMap().value(QStringLiteral("shownPath")).toString(), shown[i]);
            // The shortened form is for display alone: the row keeps the full path, which is what
            // gets opened.
            QCOMPARE(rows[i].toMap().value(QStringLiteral("path")).toString(), settings_->recentFolders()[i]);
        }
        QCOMPARE(rows[1].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("app"));
    }

    // A folder already open goes on without the core; another is opened first; one the core
    // cannot open leaves the page as it was. While one opens, nothing else starts.
    void choosingAFolder() {
        std::unique_ptr<Onboarding> onboarding = onboardingOver(client());
        QSignalSpy panel(onboarding.get(), &Onboarding::folderPanelRequested);
        const WorkspaceInfo open = setup_.core.workspace;
        // The workspace is open already, so the step, the selection and the recent list are
        // checked at once, with no wait for the core.
        onboarding->open(open.path);
        QVERIFY(!onboarding->opening());
        QCOMPARE(onboarding->step(), int(Onboarding::engines));
        QCOMPARE(onboarding->workspaceName(), open.name);
        QCOMPARE(settings_->recentFolders().value(0), open.path);
        QCOMPARE(store().selectedWorkspaceId(), std::optional<QString>(open.id));
        QVERIFY(store().expandedWorkspaces().contains(open.id));
        onboarding->back();
        QCOMPARE(onboarding->step(), int(Onboarding::folder));
        // Going back changes the page and not the choice, so the chosen workspace's name is still
        // there.
        QCOMPARE(onboarding->workspaceName(), open.name);

        const QString fresh = folder(QStringLiteral("fresh"));
        onboarding->open(fresh);
        QVERIFY(onboarding->opening());
        // No event loop has run since open(), so the core's reply cannot have been handled yet and
        // the flow is certainly busy. Both calls must be ignored: the spy stays at zero, and the
        // folder already open does not move the step on.
        onboarding->pickFolder();
        onboarding->open(open.path);
        QCOMPARE(panel.size(), 0);
        QCOMPARE(onboarding->step(), int(Onboarding::folder));
        QTRY_COMPARE_WITH_TIMEOUT(onboarding->step(), int(Onboarding::engines), deadline);
        QVERIFY(!onboarding->opening());
        QCOMPARE(onboarding->workspaceName(), QStringLiteral("fresh"));
        QCOMPARE(settings_->recentFolders().value(0), fresh);
        // Compared with the flow's own workspace, because the id is given by the core and is not
        // known beforehand.
        QCOMPARE(store().selectedWorkspaceId(), std::optional<QString>(onboarding->workspace()->id));

        onboarding->back();
        // Takes the path without the folder() helper, so the directory is never made and the core
        // has to refuse it.
        onboarding->open(folders_.filePath(QStringLiteral("never-made")));
        QVERIFY(onboarding->opening());
        QTRY_VERIFY_WITH_TIMEOUT(!onboarding->opening(), deadline);
        QCOMPARE(onboarding->step(), int(Onboarding::folder));
        // init() cleared the last error, so a value here comes from this failed open. Picking a
        // folder works again afterwards, which shows that the busy state did not stick.
        QVERIFY(client().lastError());
        onboarding->pickFolder();
        QCOMPARE(panel.size(), 1);
    }

    // "Set up later" while a folder opens ends the onboarding at once; the folder still
    // becomes the selected workspace and the first recent folder. The marker then says "done".
    void setUpLaterWhileAFolderOpens() {
        const QString later = folder(QStringLiteral("later"));
        // Both flags are raised so that finishing is seen to lower them; the check below would
        // pass without testing anything if they began as false.
        settings_->setProperty("showSettings", true);
        settings_->setProperty("showUsage", true);
        auto onboarding = onboardingOver(client());
        QSignalSpy finished(onboarding.get(), &Onboarding::finished);
        onboarding->open(later);
        QVERIFY(onboarding->opening());
        onboarding->finish();
        QCOMPARE(finished.size(), 1);
        // Destroys the flow while the core is still opening the folder. The checks that follow
        // show that the selection and the recent list are completed without it.
        onboarding.reset();
        QVERIFY(!settings_->property("showSettings").toBool());
        QVERIFY(!settings_->property("showUsage").toBool());
        QCOMPARE(settings_->onboardingDone(), std::optional<bool>(true));
        QCOMPARE(readAll(setup_.core.home.filePath(QStringLiteral("settings/onboarding"))), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(settings_->recentFolders().value(0), later, deadline);
        // The list holds folders from other cases as well, so the workspace is found by its path
        // and its id is then compared with the store's selection.
        const auto selected = std::find_if(client().workspaces().begin(), client().workspaces().end(),
                                           [&](const WorkspaceInfo& workspace) { return workspace.path == later; });
        QVERIFY(selected != client().workspaces().end());
        QCOMPARE(store().selectedWorkspaceId(), std::optional<QString>(selected->id));
        QVERIFY(store().expandedWorkspaces().contains(selected->id));
    }

    // The first signed-in engine that can chat, else the first that can chat; a picked chip
    // stops the choice; a terminal-only engine never becomes the default.
    void defaultEngineChoosesItself() {
        // Neither client used here has Gemini CLI, so this value changes exactly when the flow
        // makes a choice of its own.
        settings_->setDefaultEngine(QStringLiteral("gemini"));
        std::unique_ptr<Onboarding> terminal = onboardingOver(*terminalOnly_);
        QVERIFY(terminal->chatEngines().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(terminalOnly_->auth().contains(QStringLiteral("kimi")), deadline);
        QCOMPARE(settings_->defaultEngine(), QStringLiteral("gemini"));
        // The flows share one settings object, so this one is gone before the next begins to
        // choose a default.
        terminal.reset();

        // The core finds an engine's tool when it probes, so the probes must point at the
        // fixture again while this client asks; the lane store's engines come back after.
        const QByteArray claudeTool = qgetenv("QV_ENGINE_BINARY_CLAUDE");
        const QByteArray codexTool = qgetenv("QV_ENGINE_BINARY_CODEX");
        // The guard runs however the case ends, including the early return of a failed check, so
        // later cases find the lane store's engines in the environment again.
        const auto restoreTools = qScopeGuard([&] {
            qputenv("QV_ENGINE_BINARY_CLAUDE", claudeTool);
            qputenv("QV_ENGINE_BINARY_CODEX", codexTool);
        });
        SignInProbes::install("QV_ENGINE_BINARY_CLAUDE");
        SignInProbes::install("QV_ENGINE_BINARY_CODEX");

        // Both probes run again and are held: no answer yet, so the first engine that can chat.
        std::unique_ptr<Onboarding> onboarding = onboardingOver(*probed_);
        probed_->refreshAuth(Engine(Engine::claudeCode));
        probed_->refreshAuth(Engine(Engine::codex));
        QVERIFY(probed_->auth().isEmpty());
        QCOMPARE(onboarding->chatEngines(), (QList<Engine>{Engine(Engine::claudeCode), Engine(Engine::codex)}));
        QCOMPARE(settings_->defaultEngine(), QStringLiteral("claude"));
        // Codex answers first. It is then the only engine known to be signed in, so it replaces
        // Claude Code, which was chosen just for standing first. When Claude Code answers too,
        // both are signed in and the order decides again, which brings the default back to it.
        QVERIFY(probes_.answer(QStringLiteral("login-status"), "Logged in using ChatGPT\n"));
        probed_->refreshAuth(Engine(Engine::codex));
        QTRY_COMPARE_WITH_TIMEOUT(settings_->defaultEngine(), QStringLiteral("codex"), deadline);
        QVERIFY(probes_.answer(QStringLiteral("auth-status"), R"({"loggedIn": true})"));
        probed_->refreshAuth(Engine(Engine::claudeCode));
        QTRY_COMPARE_WITH_TIMEOUT(settings_->defaultEngine(), QStringLiteral("claude"), deadline);

        // Once the user picks, later answers change nothing.
        onboarding->pickEngine(QStringLiteral("codex"));
        QCOMPARE(settings_->defaultEngine(), QStringLiteral("codex"));
        probed_->refreshAuth(Engine(Engine::claudeCode));
        QTRY_VERIFY_WITH_TIMEOUT(probed_->auth().contains(QStringLiteral("claude")), deadline);
        QCOMPARE(settings_->defaultEngine(), QStringLiteral("codex"));
    }

    // The engines page with nothing detected, and with only terminal engines, then the
    // "Almost there" page each leads to.
    void enginesPageWithoutChatEngines() {
        struct Case {
            const char* name;
            CoreClient* client;
            const char* line;
            bool continueEnabled;
            const char* almostThere;
        };
        // The two rows differ on the engines page. With no engine, Continue is disabled and
        // "continueAnyway" is the way on; with a terminal-only engine, Continue works. Both end on
        // the same text, since neither can chat.
        const QList<Case> cases{
            {"nothing detected", bare_.get(), "No engine installed yet", false,
             "No installed engine can chat yet. Install one from Settings → Engines, then press Ctrl+N for a "
             "chat; terminal-only engines run in Code mode"},
            {"only terminal engines", terminalOnly_.get(),
             "No installed engine supports chat yet. Terminal-only engines run in Code mode", true,
             "No installed engine can chat yet. Install one from Settings → Engines, then press Ctrl+N for a "
             "chat; terminal-only engines run in Code mode"},
        };
        for (const Case& test : cases) {
            std::unique_ptr<QmlScene> scene = sceneOver(*test.client, setup_.core.workspace.path);
            QVERIFY(scene);
            // Return on the folder page opens the panel, which hands back the open workspace.
            QTest::keyClick(scene->window.get(), Qt::Key_Return);
            Onboarding* flow = flowOf(*scene);
            QTRY_COMPARE_WITH_TIMEOUT(flow->stepName(), QStringLiteral("engines"), deadline);
            // The page is built after the step changes, so the item is awaited before its text and
            // its neighbours are read.
            QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("noChatEngine")), deadline);
            QCOMPARE(text(*scene, QStringLiteral("noChatEngine")), QString::fromUtf8(test.line));
            QVERIFY2(!scene->find(QStringLiteral("engineChips"))->isVisible(), test.name);
            QCOMPARE(scene->find(QStringLiteral("continueButton"))->isEnabled(), test.continueEnabled);
            QCOMPARE(scene->find(QStringLiteral("continueAnyway"))->isVisible(), !test.continueEnabled);
            if (!test.continueEnabled) screenshots(*scene, QStringLiteral("engines-none"));
            click(*scene, test.continueEnabled ? QStringLiteral("continueButton") : QStringLiteral("continueAnyway"));
            QTRY_COMPARE_WITH_TIMEOUT(flow->stepName(), QStringLiteral("chat"), deadline);
            QTRY_COMPARE_WITH_TIMEOUT(text(*scene, QStringLiteral("pageTitle")), QStringLiteral("Almost there"),
                                      deadline);
            QCOMPARE(text(*scene, QStringLiteral("pageSubtitle")), QString::fromUtf8(test.almostThere));
            QVERIFY(!scene->find(QStringLiteral("promptCard"))->isVisible());
            // Return presses "Finish".
            QTest::keyClick(scene->window.get(), Qt::Key_Return);
            // Each row has a window of its own whose counter starts at zero, so one finish is
            // expected both times.
            QTRY_COMPARE_WITH_TIMEOUT(scene->window->property("finishedCount").toInt(), 1, deadline);
            QCOMPARE(settings_->onboardingDone(), std::optional<bool>(true));
        }

        // No folder chosen: the last page says so, whatever is installed.
        std::unique_ptr<QmlScene> scene = sceneOver(client(), {});
        QVERIFY(scene);
        Onboarding* flow = flowOf(*scene);
        QTest::keyClick(scene->window.get(), Qt::Key_Return);
        // The panel did open and gave nothing back, so the flow stays on the folder page.
        QCOMPARE(scene->window->findChild<QObject*>(QStringLiteral("panel"))->property("opened").toInt(), 1);
        QCOMPARE(flow->stepName(), QStringLiteral("folder"));
        // The engines page's way on, taken without a folder.
        flow->continueToChat();
        QTRY_COMPARE_WITH_TIMEOUT(
            text(*scene, QStringLiteral("pageSubtitle")),
            QStringLiteral("No folder is open yet. Add one from the sidebar whenever you are ready"), deadline);
    }

    // The three pages as the user goes through them, and the first chat: Return on a blank
    // prompt does nothing, Shift+Return breaks the line, Return sends; the engine gets the
    // prompt with its line feed, the chat is titled with its first 60 characters on one line
    // and focused in Chat mode, and the onboarding is done.
    void theFirstChat() {
        // The script and the log read at the end both live in the workspace folder, so it is
        // written before the chat starts the engine there.
        writeScript(setup_.core.workspace.path, claudeAnswers({QStringLiteral("Hello")}));
        const QString weather = folder(QStringLiteral("weather-station"));
        settings_->setRecentFolders({setup_.core.workspace.path, weather});
        std::unique_ptr<QmlScene> scene = sceneOver(client(), setup_.core.workspace.path);
        QVERIFY(scene);
        QWindow* window = scene->window.get();
        Onboarding* flow = flowOf(*scene);
        QCOMPARE(flow->progressLabel(), QStringLiteral("Step 1 of 3: Choose a folder"));
        QVERIFY(!scene->find(QStringLiteral("backButton"))->isEnabled());
        // The button is hidden by opacity and not by visibility, so it keeps its room in the
        // layout. It is disabled too, because an item that is merely transparent would still take
        // clicks.
        QCOMPARE(scene->find(QStringLiteral("backButton"))->opacity(), 0.0);
        // The earlier cases' folders are still open, and open workspaces come first.
        QVERIFY(flow->recentFolders().contains(weather));
        // Compared with the flow's own list and not with a fixed number, since how many folders
        // there are depends on the cases that ran before.
        QTRY_COMPARE_WITH_TIMEOUT(
            QmlScene::findItems(scene->window->contentItem(), QStringLiteral("recentFolder")).size(),
            flow->recentFolders().size(), deadline);
        screenshots(*scene, QStringLiteral("folder"));

        click(*scene, QStringLiteral("openFolderButton"));
        QTRY_COMPARE_WITH_TIMEOUT(flow->stepName(), QStringLiteral("engines"), deadline);
        QCOMPARE(scene->window->findChild<QObject*>(QStringLiteral("panel"))->property("opened").toInt(), 1);
        // Codex cannot start here, but it can chat: the chips are Claude Code and Codex, and with
        // neither signed in the first is chosen by itself.
        QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("chip_claude")), deadline);
        QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("chip_claude"))->property("selected").toBool(), deadline);
        click(*scene, QStringLiteral("chip_codex"));
        QCOMPARE(settings_->defaultEngine(), QStringLiteral("codex"));
        QVERIFY(scene->find(QStringLiteral("chip_codex"))->property("selected").toBool());
        click(*scene, QStringLiteral("chip_claude"));
        QCOMPARE(settings_->defaultEngine(), QStringLiteral("claude"));
        QVERIFY(scene->find(QStringLiteral("chip_claude"))->property("selected").toBool());
        QVERIFY(!scene->find(QStringLiteral("chip_codex"))->property("selected").toBool());
        screenshots(*scene, QStringLiteral("engines"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(flow->stepName(), QStringLiteral("chat"), deadline);
        QCOMPARE(flow->progressLabel(), QStringLiteral("Step 3 of 3: Your first chat"));

        const QString name = setup_.core.workspace.name;
        QTRY_COMPARE_WITH_TIMEOUT(text(*scene, QStringLiteral("pageTitle")), QStringLiteral("Your first chat"),
                                  deadline);
        QCOMPARE(text(*scene, QStringLiteral("pageSubtitle")),
                 QStringLiteral("Ask Claude Code something about ") + name +
                     QStringLiteral(". It runs inside the folder; approvals show up above the composer"));
        QCOMPARE(text(*scene, QStringLiteral("promptPlaceholder")), QStringLiteral("Ask Claude Code about ") + name);
        // Keys go to whichever item has the focus, so the typing below would be lost without this
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("promptField"))->hasActiveFocus(), deadline);
        screenshots(*scene, QStringLiteral("chat"));

        // Blank: the placeholder goes, Start stays disabled, Return sends nothing.
        QmlScene::type(window, QStringLiteral("  "));
        QVERIFY(!scene->find(QStringLiteral("promptPlaceholder"))->isVisible());
        QVERIFY(!scene->find(QStringLiteral("startChatButton"))->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(flow->stepName(), QStringLiteral("chat"));
        QVERIFY(store().allLanes().isEmpty());

        // An "e" and a combining accent: two code units each, but one character to the reader. It
        // tests that the title is cut by whole characters and never between a letter and its
        // accent.
        const QString accents = QStringLiteral("e\u0301").repeated(50);
        QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        QmlScene::type(window, QStringLiteral("Explain the build"));
        QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
        QmlScene::type(window, QStringLiteral("then list the tests ") + accents + QStringLiteral("  "));
        const QString sent = QStringLiteral("Explain the build\nthen list the tests ") + accents;
        // The field now holds the blanks and the line break typed first, and two spaces at the
        // end. Trimming removes those outer ones and keeps the line feed between the two
        // sentences.
        QCOMPARE(flow->prompt().trimmed(), sent);
        QVERIFY(scene->find(QStringLiteral("startChatButton"))->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);

        QCOMPARE(scene->window->property("finishedCount").toInt(), 1);
        QCOMPARE(settings_->onboardingDone(), std::optional<bool>(true));
        QCOMPARE(store().allLanes().size(), 1);
        Lane* lane = store().allLanes().first();
        // The line feed counts as one space, so "Explain the build then list the tests " takes 38
        // of the 60 characters and leaves room for 22 of the 50 accented letters. In code units
        // the title is 38 + 44 = 82 long, so a cut at 60 units would give a different text.
        QCOMPARE(lane->title(),
                 QStringLiteral("Explain the build then list the tests ") + QStringLiteral("e\u0301").repeated(22));
        QVERIFY(!lane->titleLocked());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(lane->id()));
        QCOMPARE(store().mode(), LaneStore::AppMode::chat);
        // Encodes the prompt as JSON to get the form it has in the engine's log, where a line feed
        // is a backslash and an n. The array is there because a document needs an array or object
        // at its root; the first mid() drops the brackets and the second, below, the quotation
        // marks.
        const QByteArray encoded = QJsonDocument(QJsonArray{sent}).toJson(QJsonDocument::Compact);
        const QString expected = QString::fromUtf8(encoded.mid(1, encoded.size() - 2));
        // The engine is another process and writes the log in its own time, so the file is read
        // again until the prompt is in it.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(setup_.core.workspace.path + QStringLiteral("/received.log"))
                                     .contains(expected.mid(1, expected.size() - 2)),
                                 deadline);
        QCOMPARE(userTexts(*lane->thread()), QStringList{sent});
        // The store is shared, and the next case expects it to hold no lanes.
        store().remove(*lane);
    }

    // A chat that cannot be made keeps the page and the prompt; the reason goes to the
    // client's error.
    void aFailedChatKeepsThePage() {
        // Set to false over the unset state from init(), so the check at the end can tell "left
        // alone" from "cleared" as well as from "done".
        settings_->setOnboardingDone(false);
        std::unique_ptr<QmlScene> scene = sceneOver(client(), setup_.core.workspace.path);
        QVERIFY(scene);
        Onboarding* flow = flowOf(*scene);
        click(*scene, QStringLiteral("openFolderButton"));
        QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("chip_codex")), deadline);
        // Codex points at a file that does not exist, so the chat fails when it is started and not
        // before: the chip and Continue work as usual.
        click(*scene, QStringLiteral("chip_codex"));
        click(*scene, QStringLiteral("continueButton"));
        // The field does not exist until its page is made, so the lookup is tested before the
        // focus is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("promptField")) &&
                                     scene->find(QStringLiteral("promptField"))->hasActiveFocus(),
                                 deadline);
        QmlScene::type(scene->window.get(), QStringLiteral("hello"));
        QTest::keyClick(scene->window.get(), Qt::Key_Return);
        // Read straight after the key, so the failure has to be reported within the key event.
        // init() cleared the error before this case.
        QVERIFY(client().lastError());
        QCOMPARE(flow->stepName(), QStringLiteral("chat"));
        QCOMPARE(flow->prompt(), QStringLiteral("hello"));
        QCOMPARE(text(*scene, QStringLiteral("promptField")), QStringLiteral("hello"));
        QCOMPARE(scene->window->property("finishedCount").toInt(), 0);
        QCOMPARE(settings_->onboardingDone(), std::optional<bool>(false));
        // The failed attempt must not leave an empty lane behind in the store.
        QVERIFY(store().allLanes().isEmpty());

        // Back and forth keeps the prompt, with the cursor after it.
        click(*scene, QStringLiteral("backButton"));
        QTRY_COMPARE_WITH_TIMEOUT(flow->stepName(), QStringLiteral("engines"), deadline);
        click(*scene, QStringLiteral("continueButton"));
        QTRY_VERIFY_WITH_TIMEOUT(scene->find(QStringLiteral("promptField")) &&
                                     scene->find(QStringLiteral("promptField"))->hasActiveFocus(),
                                 deadline);
        // The position of the new character shows where the cursor was: at the start the prompt
        // would read "!hello", and with the text selected just "!".
        QmlScene::type(scene->window.get(), QStringLiteral("!"));
        QCOMPARE(flow->prompt(), QStringLiteral("hello!"));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output included after this line
// is needed for its signals and test slots to link.
ORMIVA_TEST_MAIN(OnboardingTest)
#include "onboarding_test.moc"
