#include <QScopeGuard>
#include <QtTest>

#include "chatpane/ChatPane.h"
#include "chatstate/ThreadState.h"
#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "markdown/MarkdownBlockModel.h"
#include "support/ComposerFixture.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScene.h"
#include "support/TranscriptScripts.h"

using namespace TranscriptScripts;

namespace {

// The main window's smallest size, filled by one chat pane.
const QByteArray kOnePane = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1100
    height: 680
    color: Theme.surface0
    required property ChatPane pane

    DropdownHost {
        anchors.fill: parent
        ThreadView { objectName: "pane"; anchors.fill: parent; pane: window.pane }
    }
}
)qml";

// Two chat panes side by side in the smallest window.
const QByteArray kTwoPanes = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1100
    height: 680
    color: Theme.surface0
    required property ChatPane left
    required property ChatPane right

    DropdownHost {
        anchors.fill: parent
        ThreadView { objectName: "left"; x: 0; width: 550; height: parent.height; pane: window.left }
        ThreadView { objectName: "right"; x: 550; width: 550; height: parent.height; pane: window.right }
    }
}
)qml";

// One turn: a streamed answer held until the test allows more, a command that asks twice
// for approval, a file written into the worktree, the last answer and the turn's end.
QJsonArray workingTurn() {
    return {greeting(),
            awaitLines(2),
            answer(QStringLiteral("Reading ")),
            answer(QStringLiteral("the build ")),
            answer(QStringLiteral("files.")),
            awaitFile(QStringLiteral("go")),
            toolUse(QStringLiteral("toolu_1"), QStringLiteral("Bash"),
                    {{QStringLiteral("command"), QStringLiteral("make check")}}),
            permission(QStringLiteral("r1"), QStringLiteral("make check")),
            permission(QStringLiteral("r2"), QStringLiteral("git add notes.txt")),
            awaitLines(4),
            toolResult(QStringLiteral("toolu_1"), QStringLiteral("all good")),
            writeFile(QStringLiteral("notes.txt"), QStringLiteral("checked\n")),
            answer(QStringLiteral("Checked, and wrote the notes.")),
            turnEnd(),
            awaitEnd()};
}

QString itemId(const ThreadState& state, ThreadState::Item::Kind kind, int nth = 0) {
    for (const ThreadState::Item& item : state.items())
        if (item.kind == kind && nth-- == 0) return item.id;
    return {};
}

QString textIn(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

// The text a markdown view shows, given whole or followed as it grows.
QString markdownIn(QQuickItem* view) {
    const auto* blocks = view ? view->findChild<MarkdownBlockModel*>() : nullptr;
    return blocks ? blocks->text() : QString();
}

bool shown(const QmlScene& scene, const QString& pane, const QString& name) {
    for (QQuickItem* item : QmlScene::findItems(scene.find(pane), name))
        if (item->isVisible()) return true;
    return false;
}

QQuickItem* inPane(const QmlScene& scene, const QString& pane, const QString& name) {
    return QmlScene::findItems(scene.find(pane), name).value(0);
}

QList<QQuickItem*> allItems(QQuickItem* root) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) found << child << allItems(child);
    return found;
}

// The visible entry of the open menu with that title.
QQuickItem* menuRow(const QmlScene& scene, const QString& title) {
    for (QQuickItem* item : allItems(scene.window->contentItem()))
        if (item->isVisible() && item->property("kind").toString() == QLatin1String("entry") &&
            item->property("title").toString() == title)
            return item;
    return nullptr;
}

}  // namespace

// A whole chat pane over a chat registered with a real core, whose Claude engine is the
// scripted fixture working in a real git worktree, driven with keys and clicks.
class ThreadViewTest : public QObject {
    Q_OBJECT

    TranscriptCoreFixture core_;
    RecordingLaneStore store_;
    FixtureAgents agents_;

    struct Chat {
        FixtureLane lane;
        std::shared_ptr<ThreadState> state;
        std::unique_ptr<ChatPane> pane;
    };

    std::unique_ptr<Chat> chat(const QJsonArray& script, const QString& laneId) {
        auto made = std::make_unique<Chat>();
        made->lane.idValue = laneId;
        made->lane.workspaceValue = core_.workspace;
        made->state = core_.chat(script);
        made->pane =
            std::make_unique<ChatPane>(made->lane, made->state, store_, *core_.client, agents_, nullptr, nullptr, true);
        return made;
    }

    static void key(QmlScene& scene, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(scene.window.get(), Qt::Key(key), modifiers);
    }

    static void clickEditor(QmlScene& scene, const QString& pane) {
        QQuickItem* editor = inPane(scene, pane, QStringLiteral("editor"));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, Qt::NoModifier, QmlScene::centre(editor));
        QTRY_VERIFY(editor->hasActiveFocus());
    }

private slots:
    void initTestCase() { QVERIFY(core_.start()); }

    // A prompt with a picked file suggestion is sent; the answer streams in; the command's
    // two approvals are answered from the banner, by click and by key; the turn's change
    // card shows the file the engine wrote; the footer counts the turn.
    void aTurnInAWholePane() {
        auto chat = this->chat(workingTurn(), QStringLiteral("7A4E1D2C-0B3F-4C5D-8E9F-A0B1C2D3E4F5"));
        const QString folder = chat->state->config().cwd;
        QVERIFY(makeScriptedRepository(folder));
        // The test's own signal to the engine is no change of the engine's.
        QFile exclude(folder + QStringLiteral("/.git/info/exclude"));
        QVERIFY(exclude.open(QIODevice::Append) && exclude.write("go\n") > 0);
        exclude.close();
        chat->lane.worktree = folder;
        chat->lane.setBranch(QStringLiteral("qv/tidy-build"));
        chat->lane.titleValue = QStringLiteral("Tidy the build");

        TranscriptScene scene;
        QVERIFY2(scene.load(kOnePane, {{QStringLiteral("pane"), QVariant::fromValue(chat->pane.get())}}),
                 qPrintable(scene.error));
        const QString pane = QStringLiteral("pane");
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("chatTitle"))), QStringLiteral("Tidy the build"));
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("branchName"))), QStringLiteral("qv/tidy-build"));
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("engineLineText"))), QStringLiteral("Claude Code"));
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("footerCounts"))), QStringLiteral("0 tools · 0 files"));
        QVERIFY(!shown(scene, pane, QStringLiteral("suggestionList")));

        // A file picked from the "@" suggestions, then the rest of the prompt after it.
        clickEditor(scene, pane);
        QmlScene::type(scene.window.get(), QStringLiteral("Check @READ"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, pane, QStringLiteral("suggestionRow")), 20000);
        QVERIFY(shown(scene, pane, QStringLiteral("suggestionList")));
        key(scene, Qt::Key_Return);
        QTRY_VERIFY(!shown(scene, pane, QStringLiteral("suggestionList")));
        QmlScene::type(scene.window.get(), QStringLiteral("first"));
        QCOMPARE(chat->state->draft(), QStringLiteral("Check @README first"));
        key(scene, Qt::Key_Return);

        // The prompt on the transcript, the answer streaming, the working row, the stop button.
        QTRY_VERIFY_WITH_TIMEOUT(chat->state->items().size() >= 2, 20000);
        const QString user = itemId(*chat->state, ThreadState::Item::user);
        QTRY_VERIFY(scene.shownInRow(user, QStringLiteral("userBubble")));
        QCOMPARE(textIn(scene.row(user)), QStringLiteral("Check @README first"));
        const QString streamed = itemId(*chat->state, ThreadState::Item::assistant);
        QTRY_COMPARE_WITH_TIMEOUT(markdownIn(scene.inRow(streamed, QStringLiteral("answerBefore"))),
                                  QStringLiteral("Reading the build files."), 20000);
        QVERIFY(shown(scene, pane, QStringLiteral("workingRow")));
        QVERIFY(shown(scene, pane, QStringLiteral("stopButton")));
        QVERIFY(chat->state->draft().isEmpty());

        // The command and its approvals: the first by the banner's button, the second by key.
        QFile go(folder + QStringLiteral("/go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, pane, QStringLiteral("approvalBanner")), 20000);
        QTRY_COMPARE(textIn(inPane(scene, pane, QStringLiteral("approvalCounter"))), QStringLiteral("1/2"));
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("approvalDetail"))), QStringLiteral("make check"));
        QVERIFY(chat->pane->banners()->attached());
        QTRY_VERIFY(scene.row(QStringLiteral("g-toolu_1")));
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            QVERIFY(core_.appearance(appearance));
            scene.screenshot(QStringLiteral("thread-view-approval-") + appearance);
        }
        // Approve takes a click once the whole command has been in view, as for a user.
        QTRY_VERIFY(inPane(scene, pane, QStringLiteral("approveButton"))->isEnabled());
        scene.click(inPane(scene, pane, QStringLiteral("approveButton")));
        QTRY_COMPARE(textIn(inPane(scene, pane, QStringLiteral("approvalDetail"))),
                     QStringLiteral("git add notes.txt"));
        QVERIFY(!inPane(scene, pane, QStringLiteral("approvalCounter"))->isVisible());
        QTRY_VERIFY(inPane(scene, pane, QStringLiteral("approveButton"))->isEnabled());
        clickEditor(scene, pane);
        key(scene, Qt::Key_Y, Qt::AltModifier);
        QTRY_VERIFY(!shown(scene, pane, QStringLiteral("approvalBanner")));

        // The turn ends: the card under the last answer, the footer's counts and tokens.
        QTRY_COMPARE_WITH_TIMEOUT(chat->state->turnCount(), 1, 20000);
        const QString last = itemId(*chat->state, ThreadState::Item::assistant, 1);
        QTRY_COMPARE_WITH_TIMEOUT(textIn(scene.inRow(last, QStringLiteral("branchCardSummary"))),
                                  QStringLiteral("1 file changed · +1 −0"), 20000);
        QVERIFY(scene.shownInRow(last, QStringLiteral("branchCard")));
        QCOMPARE(textIn(scene.inRow(last, QStringLiteral("branchCardBranch"))), QStringLiteral("qv/tidy-build"));
        QVERIFY(!scene.shownInRow(streamed, QStringLiteral("branchCard")));
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("footerCounts"))), QStringLiteral("1 tools · 0 files"));
        QCOMPARE(textIn(inPane(scene, pane, QStringLiteral("footerTokens"))), QStringLiteral("2 tokens"));
        QTRY_VERIFY(shown(scene, pane, QStringLiteral("sendButton")));
        const QString received = core_.folders.back()->received();
        QVERIFY(received.indexOf(QStringLiteral("\"r1\"")) < received.indexOf(QStringLiteral("\"r2\"")));

        // The card's button shows the Changes panel; the header's button hides it again.
        QVERIFY(!chat->pane->showChanges());
        scene.click(scene.inRow(last, QStringLiteral("branchCardChanges")));
        QVERIFY(chat->pane->showChanges());
        scene.click(inPane(scene, pane, QStringLiteral("changesButton")));
        QVERIFY(!chat->pane->showChanges());

        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            QVERIFY(core_.appearance(appearance));
            scene.screenshot(QStringLiteral("thread-view-") + appearance);
        }
        core_.client->closeThread(chat->state->id(), std::nullopt);
    }

    // The title is renamed in place from a double click; "Close chat" asks first, and
    // "Cancel" only hides the question.
    void renameAndCloseFromTheHeader() {
        auto chat = this->chat({greeting(), awaitEnd()}, QStringLiteral("7A4E1D2C-0B3F-4C5D-8E9F-A0B1C2D3E4F6"));
        TranscriptScene scene;
        QVERIFY2(scene.load(kOnePane, {{QStringLiteral("pane"), QVariant::fromValue(chat->pane.get())}}),
                 qPrintable(scene.error));
        const QString pane = QStringLiteral("pane");
        QTest::mouseDClick(scene.window.get(), Qt::LeftButton, Qt::NoModifier,
                           QmlScene::centre(inPane(scene, pane, QStringLiteral("chatTitle"))));
        QTRY_VERIFY(shown(scene, pane, QStringLiteral("titleField")));
        QQuickItem* field = inPane(scene, pane, QStringLiteral("titleField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QmlScene::type(scene.window.get(), QStringLiteral("  Release notes "));
        key(scene, Qt::Key_Return);
        QTRY_VERIFY(!chat->pane->editingTitle());
        QCOMPARE(chat->lane.title(), QStringLiteral("Release notes"));
        QTRY_COMPARE(textIn(inPane(scene, pane, QStringLiteral("chatTitle"))), QStringLiteral("Release notes"));

        // Escape after typing keeps the title, though the field then loses focus.
        chat->pane->setEditingTitle(true);
        QTRY_VERIFY(shown(scene, pane, QStringLiteral("titleField")));
        QTRY_VERIFY(inPane(scene, pane, QStringLiteral("titleField"))->hasActiveFocus());
        QmlScene::type(scene.window.get(), QStringLiteral("Other"));
        key(scene, Qt::Key_Escape);
        QTRY_VERIFY(!chat->pane->editingTitle());
        QCOMPARE(chat->lane.title(), QStringLiteral("Release notes"));

        chat->pane->header()->choose(int(chat->pane->header()->menuItems().size()) - 1);
        QTRY_VERIFY(shown(scene, pane, QStringLiteral("closeStrip")));
        scene.click(inPane(scene, pane, QStringLiteral("cancelClose")));
        QTRY_VERIFY(!shown(scene, pane, QStringLiteral("closeStrip")));
        core_.client->closeThread(chat->state->id(), std::nullopt);
    }

    // "Save as Markdown…" from the chat menu opens the save panel in the user's home folder
    // with the chat's file name; accepting it as a user does (a new name typed, "Save")
    // writes the file there, and the toast says where it went.
    void saveAsMarkdownFromTheMenu() {
        auto chat =
            this->chat({greeting(), awaitLines(2), answer(QStringLiteral("Notes written.")), turnEnd(), awaitEnd()},
                       QStringLiteral("7A4E1D2C-0B3F-4C5D-8E9F-A0B1C2D3E403"));
        // The export reads the chat through its lane, as a real chat lane holds it.
        chat->lane.setKindModel(chat->state);
        chat->lane.titleValue = QStringLiteral("Fix: CI");
        chat->lane.worktree = chat->state->config().cwd;
        chat->lane.workspaceValue.gitRoot = core_.workspace.path;
        core_.send(*chat->state, QStringLiteral("Write the notes"));
        QTRY_COMPARE_WITH_TIMEOUT(chat->state->turnCount(), 1, 20000);
        QTemporaryDir home;
        const QByteArray userHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", userHome); });
        QList<ToastCenter::Toast> toasts;
        QObject listener;
        connect(&CommandBus::shared(), &CommandBus::posted, &listener,
                [&](const QString& name, const QVariant& object) {
                    if (name == QLatin1String(CommandBus::toast)) toasts.append(object.value<ToastCenter::Toast>());
                });

        TranscriptScene scene;
        QVERIFY2(scene.load(kOnePane, {{QStringLiteral("pane"), QVariant::fromValue(chat->pane.get())}}),
                 qPrintable(scene.error));
        scene.click(inPane(scene, QStringLiteral("pane"), QStringLiteral("chatMenu")));
        QQuickItem* save = nullptr;
        QTRY_VERIFY((save = menuRow(scene, QStringLiteral("Save as Markdown…"))));
        // The menu in this system's words, its detail on three whole lines beside the key hint.
        QVERIFY(menuRow(scene, QStringLiteral("Show in Files")));
        QQuickItem* delegate = menuRow(scene, QStringLiteral("Delegate…"));
        QCOMPARE(delegate->property("shortcut").toString(), QStringLiteral("Ctrl+Shift+D"));
        QQuickItem* detail = QmlScene::findItems(delegate, QStringLiteral("rowDetail")).value(0);
        QCOMPARE(detail->property("lineCount").toInt(), 3);
        QVERIFY(!detail->property("truncated").toBool());
        QQuickItem* shortcut = QmlScene::findItems(delegate, QStringLiteral("rowShortcut")).value(0);
        QVERIFY(shortcut && shortcut->isVisible());
        QVERIFY(detail->mapToScene(QPointF(detail->property("contentWidth").toReal(), 0)).x() <=
                shortcut->mapToScene(QPointF(0, 0)).x());
        scene.screenshot(QStringLiteral("thread-view-chat-menu"));
        scene.click(save);

        QQuickItem* name = nullptr;
        QTRY_VERIFY((name = scene.find(QStringLiteral("fileNameTextField"))) && name->isVisible());
        const auto* dialog = scene.find<QObject>(QStringLiteral("saveDialog"));
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(home.path()));
        QCOMPARE(name->property("text").toString(), QStringLiteral("Fix- CI.md"));
        scene.click(name);
        QTRY_VERIFY(name->hasActiveFocus());
        key(scene, Qt::Key_A, Qt::ControlModifier);
        QmlScene::type(scene.window.get(), QStringLiteral("CI notes.md"));
        QCOMPARE(name->property("text").toString(), QStringLiteral("CI notes.md"));
        scene.screenshot(QStringLiteral("thread-view-save-panel"));
        QQuickItem* accept = nullptr;
        for (QQuickItem* item : allItems(scene.window->contentItem()))
            if (item->isVisible() && item->property("text").toString() == QLatin1String("Save") &&
                item->metaObject()->indexOfSignal("clicked()") >= 0)
                accept = item;
        QVERIFY(accept);
        scene.click(accept);

        const QString saved = home.filePath(QStringLiteral("CI notes.md"));
        QTRY_VERIFY(QFile::exists(saved));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(file.readAll());
        QVERIFY(markdown.startsWith(QStringLiteral("# Fix: CI\n")));
        QVERIFY(markdown.contains(QStringLiteral("Notes written.")));
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0].title, QStringLiteral("Saved as Markdown"));
        QCOMPARE(toasts[0].body, QStringLiteral("~/CI notes.md"));
        QTRY_VERIFY(!name->isVisible());
        core_.client->closeThread(chat->state->id(), std::nullopt);
    }

    // Escape stops the turn of the pane whose composer has the keyboard, while the chat
    // beside it keeps streaming in the same window.
    void escapeStopsOnlyItsOwnPane() {
        QJsonArray flood{greeting(), awaitLines(2)};
        for (int n = 0; n < 400; ++n) {
            // Halfway, the answer waits for the test: the chat is still streaming when the other stops.
            if (n == 200) flood.append(awaitFile(QStringLiteral("more")));
            flood.append(answer(QStringLiteral(" w%1").arg(n)));
        }
        flood.append(awaitEnd());
        // The left engine ends its turn once asked to stop (the prompt, then the interrupt).
        auto left = this->chat({greeting(), awaitLines(3), turnEnd(), awaitEnd()},
                               QStringLiteral("7A4E1D2C-0B3F-4C5D-8E9F-A0B1C2D3E401"));
        auto right = this->chat(flood, QStringLiteral("7A4E1D2C-0B3F-4C5D-8E9F-A0B1C2D3E402"));
        TranscriptScene scene;
        QVERIFY2(scene.load(kTwoPanes, {{QStringLiteral("left"), QVariant::fromValue(left->pane.get())},
                                        {QStringLiteral("right"), QVariant::fromValue(right->pane.get())}}),
                 qPrintable(scene.error));
        const auto interrupts = [&](const Chat& chat) {
            for (const auto& folder : core_.folders)
                if (folder->path() == chat.state->config().cwd)
                    return folder->received().count(QLatin1String("\"interrupt\""));
            return qsizetype(-1);
        };

        clickEditor(scene, QStringLiteral("left"));
        QmlScene::type(scene.window.get(), QStringLiteral("wait"));
        key(scene, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, QStringLiteral("left"), QStringLiteral("stopButton")), 20000);
        clickEditor(scene, QStringLiteral("right"));
        QmlScene::type(scene.window.get(), QStringLiteral("stream"));
        key(scene, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, QStringLiteral("right"), QStringLiteral("stopButton")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!itemId(*right->state, ThreadState::Item::assistant).isEmpty(), 20000);
        const QString answer = itemId(*right->state, ThreadState::Item::assistant);
        QTRY_VERIFY_WITH_TIMEOUT(
            markdownIn(scene.inRow(answer, QStringLiteral("answerBefore"))).endsWith(QStringLiteral(" w199")), 20000);

        clickEditor(scene, QStringLiteral("left"));
        key(scene, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(interrupts(*left), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, QStringLiteral("left"), QStringLiteral("sendButton")), 20000);
        QCOMPARE(interrupts(*right), 0);
        QVERIFY(shown(scene, QStringLiteral("right"), QStringLiteral("stopButton")));
        QVERIFY(shown(scene, QStringLiteral("right"), QStringLiteral("workingRow")));
        QFile more(right->state->config().cwd + QStringLiteral("/more"));
        QVERIFY(more.open(QIODevice::WriteOnly));
        more.close();
        QTRY_VERIFY_WITH_TIMEOUT(
            markdownIn(scene.inRow(answer, QStringLiteral("answerBefore"))).endsWith(QStringLiteral(" w399")), 20000);
        QVERIFY(shown(scene, QStringLiteral("right"), QStringLiteral("stopButton")));
        scene.screenshot(QStringLiteral("thread-view-two-panes"));
        core_.client->closeThread(left->state->id(), std::nullopt);
        core_.client->closeThread(right->state->id(), std::nullopt);
    }
};

ORMIVA_TEST_MAIN(ThreadViewTest)
#include "thread_view_test.moc"
