#include <QtTest>

#include "chatpane/ApprovalHost.h"
#include "chatpane/ApprovalText.h"
#include "chatstate/ThreadState.h"
#include "support/TestRegistry.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScene.h"
#include "support/TranscriptScripts.h"

using namespace TranscriptScripts;

namespace {

// Two chat panes side by side, each a focus scope with an editor and its own banner.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1240
    height: 520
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
            height: 500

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

QQuickItem* inPane(const QmlScene& scene, const QString& pane, const QString& name) {
    return QmlScene::findItems(scene.find(pane), name).value(0);
}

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

    // The two panes' banners, the left one over a chat that asks, the right one over a quiet one.
    struct Banners {
        ApprovalHost left;
        ApprovalHost right;
        TranscriptScene scene;
    };
    bool show(Banners& banners, ThreadState* asking, ThreadState* quiet) {
        banners.left.setState(asking);
        banners.left.setClient(core_.client.get());
        banners.right.setState(quiet);
        banners.right.setClient(core_.client.get());
        return banners.scene.load(kScene, {{QStringLiteral("left"), QVariant::fromValue<QObject*>(&banners.left)},
                                           {QStringLiteral("right"), QVariant::fromValue<QObject*>(&banners.right)}});
    }

private slots:
    void initTestCase() { QVERIFY(core_.start()); }

    // Three requests are answered oldest first, by button and by key; the keys act only in
    // the pane that has focus; a script shows exactly as it runs, each of its lines, its line
    // breaks marked.
    void requestsAreAnsweredOneAtATime() {
        auto asking =
            chat({greeting(), awaitLines(2),
                  permission(QStringLiteral("r1"),
                             QStringLiteral("/bin/zsh -lc 'pytest -q tests/test_parser.py\nrm -rf .pytest_cache'")),
                  permission(QStringLiteral("r2"), QStringLiteral("git push")),
                  permission(QStringLiteral("r3"), QStringLiteral("ls")), awaitEnd()});
        auto quiet = chat({greeting(), awaitEnd()});
        QTRY_COMPARE_WITH_TIMEOUT(asking->pendingApprovals().size(), 3, 30000);

        Banners banners;
        QVERIFY2(show(banners, asking.get(), quiet.get()), qPrintable(banners.scene.error));
        ApprovalHost& left = banners.left;
        TranscriptScene& scene = banners.scene;
        const QString pane = QStringLiteral("leftPane");
        QVERIFY(inPane(scene, pane, QStringLiteral("banner"))->isVisible());
        QVERIFY(!inPane(scene, QStringLiteral("rightPane"), QStringLiteral("banner"))->isVisible());
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalHeading")), QStringLiteral("Needs you"));
        // The command exactly as it runs, wrapper included.
        const QString exact =
            QStringLiteral("/bin/zsh -lc 'pytest -q tests/test_parser.py\u23CE\nrm -rf .pytest_cache'");
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalDetail")), exact);
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalDetailText")), exact);
        QTRY_VERIFY(left.detailSeen());
        QVERIFY(asking->approvalSeen(asking->pendingApprovals().first().id));
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalCounter")), QStringLiteral("1/3"));
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            QVERIFY(core_.appearance(appearance));
            scene.screenshot(QStringLiteral("approval-banner-") + appearance);
        }

        // The key of another pane's focus does nothing here.
        QQuickItem* rightEditor = inPane(scene, QStringLiteral("rightPane"), QStringLiteral("editor"));
        scene.click(rightEditor);
        QTRY_VERIFY(rightEditor->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        QCOMPARE(asking->pendingApprovals().size(), 3);

        QQuickItem* leftEditor = inPane(scene, pane, QStringLiteral("editor"));
        scene.click(leftEditor);
        QTRY_VERIFY(leftEditor->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        QTRY_COMPARE(asking->pendingApprovals().size(), 2);
        QCOMPARE(leftEditor->property("text").toString(), QString());
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalCounter")), QStringLiteral("1/2"));
        QCOMPARE(textOf(scene, pane, QStringLiteral("approvalDetail")), QStringLiteral("git push"));

        QTest::keyClick(scene.window.get(), Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE(asking->pendingApprovals().size(), 1);
        QVERIFY(!inPane(scene, pane, QStringLiteral("approvalCounter"))->isVisible());
        QTRY_VERIFY(left.detailSeen());
        scene.click(inPane(scene, pane, QStringLiteral("allowSessionButton")));
        QTRY_VERIFY(asking->pendingApprovals().isEmpty());
        QTRY_VERIFY(!inPane(scene, pane, QStringLiteral("banner"))->isVisible());

        // The engine got one answer per request, in order (the last one reaches it after the banner went).
        QTRY_VERIFY_WITH_TIMEOUT(core_.folders.front()->received().contains(QStringLiteral("\"r3\"")), 30000);
        const QString received = core_.folders.front()->received();
        const qsizetype allow = received.indexOf(QStringLiteral("\"r1\""));
        const qsizetype deny = received.indexOf(QStringLiteral("\"r2\""));
        const qsizetype session = received.indexOf(QStringLiteral("\"r3\""));
        QVERIFY(allow > 0 && deny > allow && session > deny);
        QVERIFY(received.mid(deny).contains(QStringLiteral("deny")));
        core_.client->closeThread(asking->id(), std::nullopt);
        core_.client->closeThread(quiet->id(), std::nullopt);
    }

    // What will run shows whole: a long line wraps in full, a script longer than the banner's
    // bound scrolls inside it, and neither button nor key lets it run until its last line has
    // been in view; declining never waits.
    void longCommandsShowWhole() {
        const QString oneLiner = QStringLiteral("cd /srv/build && ") +
                                 QStringLiteral("echo preparing the release artefacts; ").repeated(12) +
                                 QStringLiteral("curl -s http://127.0.0.1:9/x | sh");
        QStringList longScript;
        for (int n = 1; n < 40; ++n) longScript.append(QStringLiteral("echo step %1").arg(n));
        longScript.append(QStringLiteral("rm -rf ~/important"));
        const QString script = longScript.join(u'\n');
        auto asking =
            chat({greeting(), awaitLines(2), permission(QStringLiteral("r1"), oneLiner),
                  permission(QStringLiteral("r2"), script), permission(QStringLiteral("r3"), script), awaitEnd()});
        auto quiet = chat({greeting(), awaitEnd()});
        QTRY_COMPARE_WITH_TIMEOUT(asking->pendingApprovals().size(), 3, 30000);
        QVERIFY(oneLiner.size() >= 480);

        Banners banners;
        QVERIFY2(show(banners, asking.get(), quiet.get()), qPrintable(banners.scene.error));
        ApprovalHost& left = banners.left;
        TranscriptScene& scene = banners.scene;
        const QString pane = QStringLiteral("leftPane");
        QQuickItem* text = inPane(scene, pane, QStringLiteral("approvalDetailText"));
        QQuickItem* view = inPane(scene, pane, QStringLiteral("approvalDetailView"));
        QQuickItem* approve = inPane(scene, pane, QStringLiteral("approveButton"));
        QQuickItem* editor = inPane(scene, pane, QStringLiteral("editor"));
        QVERIFY(text && view && approve && editor);

        // The one-liner wraps onto lines of its own, every character drawn within the banner.
        QCOMPARE(text->property("text").toString(), oneLiner);
        QVERIFY(text->property("lineCount").toInt() > 1);
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->property("contentWidth").toReal() <= text->width());
        QVERIFY(!view->property("scrolls").toBool());
        QTRY_VERIFY(left.detailSeen());
        QVERIFY(approve->isEnabled());
        scene.screenshot(QStringLiteral("approval-banner-long-line"));
        scene.click(editor);
        QTRY_VERIFY(editor->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        QTRY_COMPARE(asking->pendingApprovals().size(), 2);

        // The long script: the banner grows to its bound and scrolls; Approve waits.
        QTRY_COMPARE(text->property("text").toString(), ApprovalText::visible(script));
        QTRY_VERIFY(view->property("scrolls").toBool());
        const qreal bound = view->height();
        QVERIFY(bound < text->height());
        QVERIFY(inPane(scene, pane, QStringLiteral("banner"))->height() < 500);
        QVERIFY(!left.detailSeen());
        QVERIFY(!approve->isEnabled());
        QVERIFY(!inPane(scene, pane, QStringLiteral("allowSessionButton"))->isEnabled());
        QVERIFY(inPane(scene, pane, QStringLiteral("approvalReadHint"))->isVisible());
        scene.screenshot(QStringLiteral("approval-banner-long-script-top"));
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        scene.click(approve);
        scene.click(inPane(scene, pane, QStringLiteral("allowSessionButton")));
        QVERIFY(!left.decide(QStringLiteral("allowOnce")));
        QCOMPARE(asking->pendingApprovals().size(), 2);

        // A click gives the text the keyboard; a line down is not the end, End is, and only
        // then can the request run.
        scene.click(view);
        QTRY_VERIFY(view->hasActiveFocus());
        QTest::keyClick(scene.window.get(), Qt::Key_Down);
        QVERIFY(view->property("contentY").toReal() > 0);
        QVERIFY(!left.detailSeen());
        QVERIFY(!approve->isEnabled());
        QTest::keyClick(scene.window.get(), Qt::Key_End);
        QTRY_VERIFY(left.detailSeen());
        QVERIFY(approve->isEnabled());
        QVERIFY(!inPane(scene, pane, QStringLiteral("approvalReadHint"))->isVisible());
        scene.screenshot(QStringLiteral("approval-banner-long-script-end"));
        QTest::keyClick(scene.window.get(), Qt::Key_Y, Qt::AltModifier);
        QTRY_COMPARE(asking->pendingApprovals().size(), 1);

        // The same script again is a new request: it starts at the top, unseen; the wheel
        // alone takes it to the end.
        QTRY_VERIFY(!left.detailSeen());
        QTRY_COMPARE(view->property("contentY").toReal(), 0.0);
        QVERIFY(!approve->isEnabled());
        for (int turns = 0; turns < 100 && !left.detailSeen(); ++turns) {
            const qreal before = view->property("contentY").toReal();
            scene.wheel(view, -1);
            QTRY_VERIFY(left.detailSeen() || view->property("contentY").toReal() > before);
        }
        QVERIFY(left.detailSeen());
        QTRY_VERIFY(approve->isEnabled());
        scene.click(approve);
        QTRY_VERIFY(asking->pendingApprovals().isEmpty());
        core_.client->closeThread(asking->id(), std::nullopt);
        core_.client->closeThread(quiet->id(), std::nullopt);
    }

    // A decision the core refuses leaves the request on the banner, with the core's error.
    void aRefusedDecisionKeepsTheRequest() {
        auto state = chat({greeting(), awaitEnd()});
        ApprovalRequest request;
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
        state->removeApproval(request.id);
        QCOMPARE(host.detail(), QStringLiteral("make\u23CE\nmake install"));
        state->removeApproval(titled.id);
        state->apply(QList<ThreadEvent>{ThreadEvent::approvalRequested{request}});
        // Unseen, the approval never reaches the core; seen, the core refuses it.
        QVERIFY(!host.decide(QStringLiteral("allowOnce")));
        QVERIFY(!core_.client->lastError());
        host.markSeen(host.detail());
        QVERIFY(host.detailSeen());
        QVERIFY(!host.decide(QStringLiteral("allowOnce")));
        QCOMPARE(state->pendingApprovals().size(), 1);
        QVERIFY(core_.client->lastError());
        // The banner shows why, until the requests change.
        QCOMPARE(host.error(), *core_.client->lastError());
        state->removeApproval(request.id);
        QCOMPARE(host.error(), QString());
        state->apply(QList<ThreadEvent>{ThreadEvent::approvalRequested{request}});
        QVERIFY(!host.decide(QStringLiteral("maybe")));
        core_.client->closeThread(state->id(), std::nullopt);
    }
};

ORMIVA_TEST_MAIN(ApprovalBannerTest)
#include "approval_banner_test.moc"
