/*
 * Drives the approval banner from both ends: scripted engines raise permission requests through a
 * running core, and the test answers them with real key presses and clicks in a loaded QML scene.
 * Each ApprovalHost joins one ThreadState to the core's client, and the banner shows what the host
 * derives from that state's pending requests. The first test follows answers all the way to the
 * text the engine received. The second needs no scene: it puts requests straight into a state and
 * checks the host's text, refusals and error. Both share one core fixture, which has to be started
 * before a chat is made.
 */
#include <QtTest>

#include "chat/ApprovalHost.h"
#include "chat/ThreadState.h"
#include "support/TranscriptScene.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScripts.h"
#include "support/TestRegistry.h"

using namespace TranscriptScripts;

namespace {

// Two chat panes side by side, each a focus scope with an editor and its own banner.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1240
    height: 300
    color: Theme.surface0
    required property ApprovalHost left
    required property ApprovalHost right

    Repeater {
        model: [window.left, window.right]
        delegate: FocusScope {
            id: pane
            required property var modelData
            required property int index
            objectName: index === 0 ? "leftPane" : "rightPane"
            x: 10 + index * 620
            y: 10
            width: 600
            height: 280

            ApprovalBanner {
                objectName: "banner"
                width: parent.width
                anchors.bottom: editor.top
                host: pane.modelData
                paneFocused: pane.activeFocus
            }
            Rectangle {
                id: editor
                anchors.bottom: parent.bottom
                width: parent.width
                height: 60
                color: Theme.surface1
                TextEdit {
                    objectName: "editor"
                    anchors.fill: parent
                    anchors.margins: 8
                    focus: true
                    color: Theme.text
                }
            }
        }
    }
}
)qml";

// The search starts at the pane because both panes use the same object names inside. With no
// match, value(0) gives null.
QQuickItem* inPane(const QmlScene& scene, const QString& pane, const QString& name) {
    return QmlScene::findItems(scene.find(pane), name).value(0);
}

// Dereferences the item unchecked, so the name must exist in that pane.
QString textOf(const QmlScene& scene, const QString& pane, const QString& name) {
    return inPane(scene, pane, name)->property("text").toString();
}

}  // namespace

// The approval banners of two chats on a real core, whose Claude engines are the scripted
// fixture asking permission for shell commands.
class ApprovalBannerTest : public QObject {
    Q_OBJECT

    TranscriptCoreFixture core_;

    // A chat whose engine started with a first message.
    std::shared_ptr<ThreadState> chat(const QJsonArray& script) {
        auto state = core_.chat(script);
        core_.send(*state, QStringLiteral("Clean up"));
        return state;
    }

private slots:
    // QtTest runs this once before the tests, and a failure here keeps them from running.
    void initTestCase() { QVERIFY(core_.start()); }

    // Three requests are answered oldest first, by button and by key; the keys act only in
    // the pane that has focus; a script shows each of its lines, its line breaks marked, and
    // the exact command is in the detail's help.
    void requestsAreAnsweredOneAtATime() {
        // Nothing in the script waits between the three requests, so they can all be pending
        // together. The first has a line break inside its quoted shell command, which the text
        // checks below depend on.
        auto asking =
            chat({greeting(), awaitLines(2),
                  permission(QStringLiteral("r1"),
                             QStringLiteral("/bin/zsh -lc 'pytest -q tests/test_parser.py\nrm -rf .pytest_cache'")),
                  permission(QStringLiteral("r2"), QStringLiteral("git push")),
                  permission(QStringLiteral("r3"), QStringLiteral("ls")), awaitEnd()});
        // This chat never asks for anything, so its banner has to stay hidden, and its pane offers
        // a place for focus away from the requests.
        auto quiet = chat({greeting(), awaitEnd()});
        QTRY_COMPARE_WITH_TIMEOUT(asking->pendingApprovals().size(), 3, 30000);

        // The hosts hold raw pointers to the states, and the scene holds raw pointers to the
        // hosts. Locals are destroyed in reverse order, so this order of declaration takes the
        // scene down first and the states last.
        ApprovalHost left;
        left.setState(asking.get());
        left.setClient(core_.client.get());
        ApprovalHost right;
        right.setState(quiet.get());
        right.setClient(core_.client.get());
        TranscriptScene scene;
        QVERIFY2(scene.load(kScene, {{QStringLiteral("left"), QVariant::fromValue<QObject*>(&left)},
                                     {QStringLiteral("right"), QVariant::fromValue<QObject*>(&right)}}),
                 qPrintable(scene.error));
        const QString pane = QStringLiteral("leftPane");
        QVERIFY(inPane(scene, pane, QStringLiteral("banner"))->isVisible());
        QVERIFY(!inPane(scene, QStringLiteral("rightPane"), QStringLiteral("banner"))->isVisible());
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalHeading")), QStringLiteral("Needs you"));
        // The readable form drops the zsh wrapper and its quotes, and puts a return sign before
        // the line break while keeping the break itself.
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalDetail")),
                 QStringLiteral("pytest -q tests/test_parser.py\u23CE\nrm -rf .pytest_cache"));
        QStringList shownLines;
        // Each command line is an item of its own, and none may be cut short, so the user sees the
        // whole text being approved.
        for (QQuickItem* line : QmlScene::findItems(scene.find(pane), QStringLiteral("approvalDetailLine"))) {
            QVERIFY(line->isVisible());
            QVERIFY(!line->property("truncated").toBool());
            shownLines.append(line->property("text").toString());
        }
        QCOMPARE(shownLines, (QStringList{"pytest -q tests/test_parser.py\u23CE", "rm -rf .pytest_cache"}));
        // The help repeats the readable form, then gives the full command with its wrapper, with
        // line breaks marked there too.
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalHelp")),
                 QStringLiteral("pytest -q tests/test_parser.py\u23CE\nrm -rf .pytest_cache\n\nRuns exactly:\n"
                                "/bin/zsh -lc 'pytest -q tests/test_parser.py\u23CE\nrm -rf .pytest_cache'"));
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalCounter")), QStringLiteral("1/3"));
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            QVERIFY(core_.appearance(appearance));
            scene.screenshot(QStringLiteral("approval-banner-") + appearance);
        }

        // The key of another pane's focus does nothing here.
        QQuickItem* rightEditor = inPane(scene, QStringLiteral("rightPane"), QStringLiteral("editor"));
        scene.click(rightEditor);
        // The key goes to whatever holds focus, so the test waits for focus to arrive before
        // pressing it.
        QTRY_VERIFY(rightEditor->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        QCOMPARE(asking->pendingApprovals().size(), 3);

        QQuickItem* leftEditor = inPane(scene, pane, QStringLiteral("editor"));
        scene.click(leftEditor);
        QTRY_VERIFY(leftEditor->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        // Allowing r1 removes it, so r2 becomes the oldest: the counter goes from 1/3 to 1/2 and
        // the detail to "git push".
        QTRY_COMPARE(asking->pendingApprovals().size(), 2);
        // The editor has focus during the shortcut, and the key must not end up as typed text.
        QCOMPARE(leftEditor->property("text").toString(), QString());
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalCounter")), QStringLiteral("1/2"));
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalDetail")), QStringLiteral("git push"));

        QTest::keyClick(scene.window.get(), Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE(asking->pendingApprovals().size(), 1);
        // With a single request left there is nothing to count, so the counter hides instead of
        // showing 1/1.
        QVERIFY(!inPane(scene, pane, QStringLiteral("approvalCounter"))->isVisible());
        scene.click(inPane(scene, pane, QStringLiteral("allowSessionButton")));
        QTRY_VERIFY(asking->pendingApprovals().isEmpty());
        QTRY_VERIFY(!inPane(scene, pane, QStringLiteral("banner"))->isVisible());

        // The engine got one answer per request, in order (the last one reaches it after the banner went).
        QTRY_VERIFY_WITH_TIMEOUT(core_.folders.front()->received().contains(QStringLiteral("\"r3\"")), 30000);
        // The answers are read from the first folder, so the asking chat has to be the first one
        // created on this fixture.
        const QString received = core_.folders.front()->received();
        const qsizetype allow = received.indexOf(QStringLiteral("\"r1\""));
        const qsizetype deny = received.indexOf(QStringLiteral("\"r2\""));
        const qsizetype session = received.indexOf(QStringLiteral("\"r3\""));
        // indexOf gives -1 for a missing id, so this chain fails on a lost answer as well as on a
        // wrong order.
        QVERIFY(allow > 0 && deny > allow && session > deny);
        // Searching from r2 onward keeps text before that id, such as the answer to r1, from
        // satisfying the check.
        QVERIFY(received.mid(deny).contains(QStringLiteral("deny")));
        core_.client->closeThread(asking->id(), std::nullopt);
        core_.client->closeThread(quiet->id(), std::nullopt);
    }

    // A decision the core refuses leaves the request on the banner, with the core's error.
    void aRefusedDecisionKeepsTheRequest() {
        auto state = chat({greeting(), awaitEnd()});
        ApprovalRequest request;
        // The engine never raised this id. The request exists only in the local state, which is
        // what makes the core refuse a decision on it later.
        request.id = QStringLiteral("not-asked");
        request.toolCall.title = QStringLiteral("Use tool fetch");
        state->apply(QList<ThreadEvent>{ThreadEvent::approvalRequested{request}});
        QCOMPARE(state->pendingApprovals().size(), 1);
        ApprovalHost host;
        host.setState(state.get());
        host.setClient(core_.client.get());
        QCOMPARE(host.heading(), QStringLiteral("Use tool fetch"));
        QCOMPARE(host.detail(), QStringLiteral("Arguments not reported"));
        // An engine that names a shell call only by its title: that title is what runs.
        ApprovalRequest titled;
        titled.id = QStringLiteral("titled");
        titled.toolCall.kind = ToolCallKind::execute;
        titled.toolCall.title = QStringLiteral("make\nmake install");
        state->apply(QList<ThreadEvent>{ThreadEvent::approvalRequested{titled}});
        // The host shows the oldest request, so the first must go before the titled one comes up.
        state->removeApproval(request.id);
        QCOMPARE(host.detailLines(), (QStringList{"make\u23CE", "make install"}));
        QVERIFY(host.help().endsWith(QStringLiteral("Runs exactly:\nmake\u23CE\nmake install")));
        state->removeApproval(titled.id);
        // The same id can become pending again after its removal, and it is now the only request.
        state->apply(QList<ThreadEvent>{ThreadEvent::approvalRequested{request}});
        QVERIFY(!host.decide(QStringLiteral("allowOnce")));
        QCOMPARE(state->pendingApprovals().size(), 1);
        QVERIFY(core_.client->lastError());
        // The banner shows why, until the requests change.
        QCOMPARE(host.error(), *core_.client->lastError());
        state->removeApproval(request.id);
        // The error belongs to the refused request and clears once the list of requests changes.
        QCOMPARE(host.error(), QString());
        state->apply(QList<ThreadEvent>{ThreadEvent::approvalRequested{request}});
        // An unknown decision word is turned down even though a request is pending.
        QVERIFY(!host.decide(QStringLiteral("maybe")));
        core_.client->closeThread(state->id(), std::nullopt);
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included here, after
// the class is complete.
ORMIVA_TEST_MAIN(ApprovalBannerTest)
#include "approval_banner_test.moc"
