#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownScope.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/ChatLaneSupport.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

using namespace chatlanes;

namespace {

constexpr int patience = 60000;

}  // namespace

// The menus a user opens while typing, in the real main window over chats whose engines are the
// scripted fixtures, driven with the mouse and the keys: a menu opened with a click from a text
// field leaves the keyboard in the field, and a choice or Escape gives it back there, so what is
// typed next reaches the field and never the menu's button.
class MenusKeepTypingTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtime_;
    TestMCPServer server_;
    std::unique_ptr<KelvaranApp> entry_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    DropdownController& menu() const {
        auto* host = qobject_cast<DropdownScope*>(
            QmlScene::findItems(window()->contentItem(), QStringLiteral("windowDropdownHost")).value(0));
        return *host->controller();
    }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    void click(QQuickItem* target) const {
        QVERIFY(target && target->isVisible());
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    void clickShown(const QString& name) const {
        QQuickItem* target = nullptr;
        QVERIFY2(QTest::qWaitFor([&] { return (target = shown(name)); }, patience), qPrintable(name));
        click(target);
    }
    // Clicks the open menu's row of this title.
    void choose(const QString& title) const {
        QQuickItem* row = nullptr;
        QVERIFY2(QTest::qWaitFor([&] { return (row = QmlScene::menuEntry(window()->contentItem(), title)); }, patience),
                 qPrintable(title));
        click(row);
        QTRY_VERIFY(!menu().isOpen());
    }
    void type(const QString& text) const { QmlScene::type(window(), text); }

    // A chat in Chat mode over `folder`, its engine started, its editor holding the keyboard
    // after a click.
    Lane* openChat(const QString& folder, const Engine& engine) {
        const std::optional<WorkspaceInfo> space = openWorkspaceNow(*entry_->coreClient(), folder);
        if (!space) return nullptr;
        store().setSelectedWorkspaceId(space->id);
        store().setMode(LaneStore::AppMode::chat);
        Lane* lane = store().newBlankChat(*space, engine, ApprovalMode::supervised, std::nullopt, std::nullopt,
                                          std::nullopt, true);
        if (!lane) return nullptr;
        QQuickItem* editor = nullptr;
        if (!QTest::qWaitFor([&] { return (editor = shown(QStringLiteral("editor"))); }, patience)) return nullptr;
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(editor));
        return QTest::qWaitFor([&] { return editor->hasActiveFocus(); }, patience) ? lane : nullptr;
    }
    QString draft(Lane& lane) const { return lane.thread() ? lane.thread()->draft() : QString(); }

private slots:
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        useScriptedClaudeEngine();
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
    }

    void init() {
        startMainWindow(entry_);
        entry_->coreClient()->setMCPServer(&server_);
        QTRY_VERIFY_WITH_TIMEOUT(entry_->coreClient()->engines().size() >= 2, patience);
    }

    void cleanup() {
        for (Lane* lane : store().allLanes()) store().remove(*lane);
        entry_.reset();
    }

    // A new chat: the engine pill's menu, Codex chosen with a click, then a sentence typed and
    // Return. The chat sends the sentence on Codex, and stays on Codex.
    void aSentenceTypedAfterChoosingAnEngineGoesToThatEngine() {
        QTemporaryDir folder;
        writeScript(folder.path(), claudeAnswers({}));
        Lane* lane = openChat(folder.path(), Engine(Engine::claudeCode));
        QVERIFY(lane);
        // The Claude engine has read its script: what follows is Codex's.
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folder.path()).contains(QStringLiteral("\"type\"")), patience);
        writeScript(folder.path(), codexStarts());

        clickShown(QStringLiteral("enginePill"));
        QTRY_VERIFY(menu().isOpen());
        choose(QStringLiteral("Codex"));
        QTRY_COMPARE_WITH_TIMEOUT(lane->engine(), Engine(Engine::codex), patience);

        const QString sentence = QStringLiteral("What does app.py do?");
        type(sentence);
        QTRY_COMPARE_WITH_TIMEOUT(draft(*lane), sentence, patience);
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folder.path()).contains(QStringLiteral("turn/start")), patience);
        const QStringList turns =
            receivedLines(folder.path()).split(QLatin1Char('\n')).filter(QStringLiteral("turn/start"));
        QCOMPARE(turns.size(), 1);
        QVERIFY2(turns.first().contains(sentence), qPrintable(turns.first()));
        QCOMPARE(lane->engine(), Engine(Engine::codex));
        QVERIFY(!menu().isOpen());
        for (const ThreadState::Item& item : lane->thread()->items())
            QVERIFY2(!item.text.startsWith(QStringLiteral("Switched to Claude Code")), qPrintable(item.text));
    }

    // Each pill of a chat: typing goes on in the editor after a row is chosen (the model and the
    // effort restart the chat), and after Escape closes the menu.
    void everyPillGivesTheKeyboardBack_data() {
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("row");
        QTest::newRow("model") << "modelPill" << "Default";
        QTest::newRow("effort") << "effortPill" << "High";
        QTest::newRow("permissions") << "permissionsPill" << "Auto";
        QTest::newRow("engine, the one it has") << "enginePill" << "Claude Code";
    }
    void everyPillGivesTheKeyboardBack() {
        QFETCH(QString, pill);
        QFETCH(QString, row);
        QTemporaryDir folder;
        writeScript(folder.path(), claudeAnswers({}));
        Lane* lane = openChat(folder.path(), Engine(Engine::claudeCode));
        QVERIFY(lane);
        type(QStringLiteral("a"));
        clickShown(pill);
        QTRY_VERIFY(menu().isOpen());
        choose(row);
        type(QStringLiteral("b"));
        QTRY_COMPARE_WITH_TIMEOUT(draft(*lane), QStringLiteral("ab"), patience);
        clickShown(pill);
        QTRY_VERIFY(menu().isOpen());
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu().isOpen());
        type(QStringLiteral(" c"));
        QTRY_COMPARE_WITH_TIMEOUT(draft(*lane), QStringLiteral("ab c"), patience);
        QVERIFY(!menu().isOpen());
    }

    // The New-session sheet: its prompt keeps the keyboard across the permissions menu.
    void theSheetsMenusGiveTheKeyboardBack() {
        QTemporaryDir folder;
        const std::optional<WorkspaceInfo> space = openWorkspaceNow(*entry_->coreClient(), folder.path());
        QVERIFY(space);
        store().setSelectedWorkspaceId(space->id);
        store().setMode(LaneStore::AppMode::code);
        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+N")));
        QQuickItem* prompt = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = shown(QStringLiteral("promptEditor"))), patience);
        // A chat session, which has the permissions menu.
        clickShown(QStringLiteral("chatChoice"));
        click(prompt);
        QTRY_VERIFY(prompt->hasActiveFocus());
        type(QStringLiteral("Fix"));
        // The sheet's menus open in the sheet's own layer.
        clickShown(QStringLiteral("permissionMenu"));
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = QmlScene::menuEntry(window()->contentItem(), QStringLiteral("Auto"))));
        click(entry);
        type(QStringLiteral(" the"));
        clickShown(QStringLiteral("permissionMenu"));
        QTRY_VERIFY(QmlScene::menuEntry(window()->contentItem(), QStringLiteral("Auto")));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!QmlScene::menuEntry(window()->contentItem(), QStringLiteral("Auto")));
        type(QStringLiteral(" tests"));
        QTRY_COMPARE(prompt->property("text").toString(), QStringLiteral("Fix the tests"));
        QVERIFY(entry_->windowState()->showNewLane());
    }
};

ORMIVA_TEST_MAIN(MenusKeepTypingTest)
#include "menus_keep_typing_test.moc"
