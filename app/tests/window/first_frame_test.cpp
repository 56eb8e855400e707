#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include "foundation/AppPaths.h"
#include "foundation/AppSettings.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/SavedLayout.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

// What the window's start compiles: the documents its first frame draws and the modules they
// import. Every other page, sheet and panel is compiled when the user first opens it, and then
// shows as before. Reads the QML engine's import trace (what QML_IMPORT_TRACE prints), which
// names each document as the engine resolves its imports, that is as it compiles it.
class FirstFrameTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    std::unique_ptr<KelvaranApp> entry_;

    inline static QtMessageHandler passOn_ = nullptr;
    inline static QStringList compiled_;

    // Keeps the file name of each of the application's documents the trace names; passes every
    // other message on.
    static void recordCompiled(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (qstrcmp(context.category, "qt.qml.import") != 0) {
            passOn_(type, context, message);
            return;
        }
        static const QRegularExpression document(QStringLiteral("^addLibraryImport: qrc:/Ormiva/(\\w+\\.qml) "));
        const QRegularExpressionMatch found = document.match(message);
        if (found.hasMatch() && !compiled_.contains(found.captured(1))) compiled_.append(found.captured(1));
    }

    static bool dialogsModuleLoaded() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6QuickDialogs2");
    }

    QQuickWindow* window() const { return entry_->mainWindow(); }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }

    void screenshot(const QString& name) const {
        QVERIFY(QQuickTest::qWaitForPolish(window(), 30000));
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        const QString path =
            QDir(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)).filePath(name + QStringLiteral(".png"));
        QVERIFY(window()->grabWindow().save(path));
        qInfo() << path;
    }

private slots:
    void initTestCase() {
        passOn_ = qInstallMessageHandler(recordCompiled);
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.import.debug=true"));
        startMainWindow(entry_);
    }

    void cleanupTestCase() {
        entry_.reset();
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(passOn_);
    }

    // The start compiles the window, its frame and the page it shows, and loads no dialogs.
    void theStartCompilesWhatItDraws() {
        for (const char* document : {"Main.qml", "WindowFrame.qml", "Sidebar.qml", "TopBar.qml", "WelcomeView.qml"})
            QVERIFY2(compiled_.contains(QLatin1String(document)), document);
        for (const char* document :
             {"CommandPalette.qml", "NewSessionSheet.qml", "DelegateSheet.qml", "NewAgentSheet.qml",
              "WorkspaceChooser.qml", "FolderPanel.qml", "DropdownList.qml"})
            QVERIFY2(!compiled_.contains(QLatin1String(document)), document);
        QVERIFY(!dialogsModuleLoaded());
    }

    // Each other page is compiled when the user first switches to it, by a key or a click, and
    // shows at once.
    void pagesAreCompiledWhenFirstShown() {
        const struct {
            const char* keys;
            const char* button;
            const char* page;
            const char* document;
        } switches[] = {
            {nullptr, "modeAgent", "agentsPage", "AgentsView.qml"},
            {"Ctrl+,", nullptr, "settingsPage", "SettingsView.qml"},
            {"Ctrl+Shift+I", nullptr, "inboxPage", "InboxView.qml"},
            {"Ctrl+Alt+D", nullptr, "delegationsPage", "DelegationView.qml"},
            {"Ctrl+Shift+U", nullptr, "usagePage", "UsageView.qml"},
            {"Ctrl+2", nullptr, "codePage", "LaneGrid.qml"},
            {nullptr, "modeChat", "chatPage", "ChatView.qml"},
        };
        for (const auto& to : switches) QVERIFY2(!compiled_.contains(QLatin1String(to.document)), to.document);

        QVERIFY(openSelectedWorkspace(*entry_, home_.filePath(QStringLiteral("project"))));
        for (const auto& to : switches) {
            entry_->settings()->closePages();
            if (to.keys) {
                QTest::keySequence(window(), QKeySequence(QLatin1String(to.keys)));
            } else {
                QVERIFY(QQuickTest::qWaitForPolish(window(), 30000));
                QmlScene::clickShown(window(), QLatin1String(to.button));
            }
            QTRY_VERIFY2(shown(QLatin1String(to.page)), to.page);
            QVERIFY2(compiled_.contains(QLatin1String(to.document)), to.document);
        }
        screenshot(QStringLiteral("first-frame-chat-page"));
    }

    // A page made from its file follows the window as one written in it did: choosing another
    // workspace keeps the code page the user sees and shows that workspace in it.
    void aShownPageFollowsTheSelection() {
        entry_->settings()->closePages();
        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+2")));
        QPointer<QQuickItem> page;
        QTRY_VERIFY((page = shown(QStringLiteral("codePage"))));
        const QString other = home_.filePath(QStringLiteral("other"));
        QVERIFY(openSelectedWorkspace(*entry_, other));
        QTRY_COMPARE(page->property("workspacePath").toString(), other);
        QCOMPARE(shown(QStringLiteral("codePage")), page.data());
        QTRY_VERIFY(QmlScene::showsText(page, QStringLiteral("Start a coding session in other")));
    }

    // The folder panel of "Add Workspace…" is made when the user asks for it (Ctrl+O), with the
    // dialogs module; it shows, and the folder chosen opens as the selected workspace.
    void theDialogsModuleLoadsWithTheFirstPanel() {
        QVERIFY(!dialogsModuleLoaded());
        entry_->settings()->closePages();
        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+O")));
        QObject* chooser = nullptr;
        QTRY_VERIFY((chooser = window()->findChild<QObject*>(QStringLiteral("workspaceChooser"))) &&
                    chooser->property("visible").toBool());
        QVERIFY(dialogsModuleLoaded());
        QTRY_VERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("Add Workspace")));
        screenshot(QStringLiteral("first-frame-workspace-chooser"));

        const QString folder = home_.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(folder));
        chooser->setProperty("selectedFolder", QUrl::fromLocalFile(folder));
        QMetaObject::invokeMethod(chooser, "accept");
        QTRY_COMPARE(entry_->windowState()->selectedWorkspacePath(), folder);
    }

    // A returning user's window: its first frame shows no page until the saved session is back,
    // so the welcome page that session would replace at once is neither drawn nor compiled;
    // then the saved workspace shows.
    void aReturningUserMeetsNoWelcomePage() {
        entry_.reset();
        const QString folder = home_.filePath(QStringLiteral("project"));
        LayoutRecord saved;
        saved.workspaces = {folder};
        saved.selectedWorkspace = folder;
        QVERIFY(savedlayout::write(AppPaths::dataDir() + QStringLiteral("/layout.json"), saved));
        compiled_.clear();
        startMainWindow(entry_);
        QQuickItem* page = nullptr;
        QTRY_VERIFY((page = shown(QStringLiteral("codePage"))));
        QCOMPARE(page->property("workspacePath").toString(), folder);
        QVERIFY(compiled_.contains(QStringLiteral("Main.qml")));
        QVERIFY(!compiled_.contains(QStringLiteral("WelcomeView.qml")));
    }
};

ORMIVA_TEST_MAIN(FirstFrameTest)
#include "first_frame_test.moc"
