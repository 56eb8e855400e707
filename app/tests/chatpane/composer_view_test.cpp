/*
 * Drives the composer of a chat with real key and mouse events in a window and checks what comes
 * of them in the draft, the attachments, the menus, the suggestion list, dictation and what the
 * engine received. One chat, its models and one window are built before the first test and shared
 * by the tests, which Qt Test runs in the order they are declared, so what one test leaves in the
 * chat is there for the next. A reset before each test covers the draft, the attachments, the
 * agents, the worktree and the store's record, but not the approval mode or the chat's items. The
 * engine plays a JSON script kept in the chat's working folder, and that folder also gives back
 * what the engine was sent.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QtTest>

#include "chatpane/Composer.h"
#include "chatpane/ComposerPanel.h"
#include "chatpane/ComposerTextLayout.h"
#include "chatpane/SuggestionModel.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownScope.h"
#include "design/Theme.h"
#include "dictation/Dictation.h"
#include "foundation/AppSettings.h"
#include "support/ChatTestSupport.h"
#include "support/ComposerFixture.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/SpeechAudio.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// Two chats side by side in one window, each with its own composer.
const QByteArray kTwoChats = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1240
    height: 260
    color: Theme.surface0
    required property ComposerPanel left
    required property ComposerPanel right

    DropdownHost {
        anchors.fill: parent
        Composer { objectName: "left"; panel: window.left; x: 10; y: 40; width: 600 }
        Composer { objectName: "right"; panel: window.right; x: 630; y: 40; width: 600 }
    }
}
)qml";

// One composer at the bottom of the window with the suggestion list above it. The list is a
// sibling of the composer and is tied to it only through the panel's suggestion model: the model
// decides when it shows and what is selected, and a clicked row goes back to the model by its id.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 640
    height: 560
    color: Theme.surface0
    required property ComposerPanel panel
    required property string root

    DropdownHost {
        objectName: "host"
        anchors.fill: parent
        Composer {
            id: composer
            objectName: "composer"
            panel: window.panel
            x: 20
            width: 600
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
        }
        SuggestionList {
            objectName: "suggestionList"
            x: composer.x
            anchors.bottom: composer.top
            anchors.bottomMargin: 8
            visible: window.panel.suggest.listShown
            suggestions: window.panel.suggest.items
            selection: window.panel.suggest.selection
            loading: window.panel.suggest.loading
            root: window.root
            onPick: (suggestion) => window.panel.suggest.pick(suggestion.id)
        }
    }
}
)qml";

// Wraps one line of engine output as a script step. The inner object is put in as text, not as
// nested JSON: {"type":"result"} becomes {"out":"{\"type\":\"result\"}"}. Compact form keeps that
// text free of line breaks.
QJsonObject out(const QJsonObject& line) {
    return {{QStringLiteral("out"), QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact))}};
}

// The engine greets, answers the first prompt at once, and the second only after it
// was asked to stop.
QJsonArray script() {
    // Both turns end with this same line; the await step before each use decides when it is let
    // out.
    const QJsonObject result = out({{QStringLiteral("type"), QStringLiteral("result")},
                                    {QStringLiteral("subtype"), QStringLiteral("success")},
                                    {QStringLiteral("usage"), QJsonObject{{QStringLiteral("input_tokens"), 1},
                                                                          {QStringLiteral("output_tokens"), 1}}}});
    return {
        out({{QStringLiteral("type"), QStringLiteral("system")},
             {QStringLiteral("subtype"), QStringLiteral("init")},
             {QStringLiteral("session_id"), QStringLiteral("S1")}}),
        QJsonObject{{QStringLiteral("await"), 2}},
        result,
        QJsonObject{{QStringLiteral("await"), 4}},
        result,
        QJsonObject{{QStringLiteral("await_eof"), true}},
    };
}

// The engine greets, then takes prompts and control requests without ever ending a turn.
QByteArray endlessTurns() {
    // There is no result line here, so a chat that was sent a prompt stays running even after an
    // interrupt. The test with two chats needs this to send a second interrupt to the same chat.
    return QJsonDocument(QJsonArray{out({{QStringLiteral("type"), QStringLiteral("system")},
                                         {QStringLiteral("subtype"), QStringLiteral("init")},
                                         {QStringLiteral("session_id"), QStringLiteral("S2")}}),
                                    QJsonObject{{QStringLiteral("await_eof"), true}}})
        .toJson();
}

// Only the name is set, which is what the tests type and compare; the other fields keep their
// defaults.
Agent agentNamed(const QString& name) {
    Agent agent;
    agent.name = name;
    return agent;
}

}  // namespace

// The composer of a chat registered with a real core client, whose Claude engine is the
// scripted fixture, driven by keys in an offscreen window.
class ComposerViewTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    // The folders are declared before the client and so outlive it when the members are destroyed
    // in reverse order.
    QTemporaryDir runtimeDir_;
    QTemporaryDir dataDir_;
    QTemporaryDir workspaceDir_;
    std::unique_ptr<AppSettings> settings_;
    // Built with a plain pointer to settings_, so it has to be declared after settings_ and
    // destroyed before it.
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<CoreClient> client_;
    // The script of the shared chat and the log of what its engine received.
    std::unique_ptr<ScriptedFolder> folder_;
    // The tests change its worktree after the composer was built, and the suggestions and the file
    // panels follow the new folder.
    FixtureLane lane_;
    // Notes the calls made to it by name in `calls`, which lets a test tell an edit by the user
    // ("edited") from a change that only needs saving ("scheduleSave").
    RecordingLaneStore store_;
    FixtureAgents agents_;
    std::shared_ptr<ThreadState> state_;
    std::unique_ptr<SuggestionModel> suggest_;
    std::unique_ptr<Composer> composer_;
    std::unique_ptr<ComposerPanel> panel_;
    QmlScene scene_;
    // This pointer and editor_ are borrowed from scene_ and are valid only until cleanupTestCase()
    // resets the window.
    QQuickWindow* window_ = nullptr;
    QQuickItem* editor_ = nullptr;

    // The key goes to the window, which hands it to the item that has the keyboard. It reaches the
    // editor only while that has active focus, which init() waits for.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window_, Qt::Key(key), modifiers);
    }
    // Types into the shared window unless another one is given, as the test with two chats does.
    void type(const QString& text, QWindow* window = nullptr) { QmlScene::type(window ? window : window_, text); }
    QString draft() const { return state_->draft(); }
    // A draft set from code; the editor puts the cursor after it.
    void setDraft(const QString& text) { state_->setDraft(text); }
    // Waits for the next frame, so layouts changed since are done.
    void settle() {
        // The spy is made before the update is asked for, so the frame cannot slip by unseen. A
        // QVERIFY that fails in a helper returns from the helper only: the test is marked as
        // failed, but its next lines still run.
        QSignalSpy frame(window_, &QQuickWindow::frameSwapped);
        window_->update();
        QVERIFY(frame.wait());
    }
    // Whether the window shows a text item that reads `text` (a tooltip's among them).
    bool shownText(const QString& text) const {
        // Walks the item tree depth first and stops at the first match. An item that is hidden or
        // fully transparent cuts off everything below it, since a child keeps its own opacity of 1
        // under a transparent parent. It is a std::function because the lambda calls itself.
        const std::function<bool(QQuickItem*)> shows = [&](QQuickItem* item) {
            if (!item->isVisible() || item->opacity() <= 0) return false;
            if (item->inherits("QQuickText") && item->property("text").toString() == text) return true;
            const QList<QQuickItem*> children = item->childItems();
            return std::any_of(children.begin(), children.end(), shows);
        };
        return shows(window_->contentItem());
    }
    int suggestionCount() const { return int(suggest_->items().size()); }
    // The rows the suggestion list draws now, and the section titles it shows.
    QList<QQuickItem*> suggestionRows() const {
        return QmlScene::findItems(scene_.find(QStringLiteral("suggestionList")), QStringLiteral("suggestionRow"));
    }
    // Titles that exist but are hidden are left out, so three agents followed by three files give
    // two entries, not six.
    QStringList sectionTitles() const {
        QStringList titles;
        for (QQuickItem* title :
             QmlScene::findItems(scene_.find(QStringLiteral("suggestionList")), QStringLiteral("sectionTitle")))
            if (title->isVisible()) titles << title->property("text").toString();
        return titles;
    }
    // The index of a suggestion in the model, or -1 when it is not listed. The tests use it as an
    // index into suggestionRows() as well, which holds as long as the rows come in the order of
    // the model.
    int rowOf(const QString& id) const {
        const QList<SuggestionModel::Suggestion>& items = suggest_->items();
        for (int i = 0; i < items.size(); ++i)
            if (items[i].id() == id) return i;
        return -1;
    }
    // A name that is not found counts as not visible, so the negative checks also hold for a part
    // that has not been created.
    bool visible(const QString& name) const {
        QQuickItem* item = scene_.find(name);
        return item && item->isVisible();
    }

private slots:
    void initTestCase() {
        // Comes first, so that whatever is built below and asks for the user's runtime directory
        // gets this temporary one.
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        useScriptedClaudeEngine();
        settings_ = std::make_unique<AppSettings>(home_.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
        client_ = std::make_unique<CoreClient>(dataDir_.path());
        // The workspace has to be open before the chat is made, because the chat's configuration
        // carries its id.
        const std::optional<WorkspaceInfo> workspace = openWorkspaceNow(*client_, workspaceDir_.path());
        QVERIFY(workspace);
        lane_.workspaceValue = *workspace;

        folder_ = std::make_unique<ScriptedFolder>(QJsonDocument(script()).toJson());
        ThreadConfig config;
        config.workspaceId = workspace->id;
        config.engine = Engine(Engine::claudeCode);
        // The working folder is what ties the chat to its script: the engine started there plays
        // folder_'s steps, and folder_->received() shows what it was sent.
        config.cwd = folder_->path();
        state_ = std::make_shared<ThreadState>(config, *workspace);
        // Paired with closeThread() in cleanupTestCase().
        client_->registerThread(state_);
        suggest_ = std::make_unique<SuggestionModel>();
        // Built from the inside out: the composer works on the chat and the suggestion model, and
        // the panel on the composer. cleanupTestCase() takes them down the other way round.
        composer_ = std::make_unique<Composer>(state_, lane_, *suggest_, store_, *client_, agents_);
        panel_ =
            std::make_unique<ComposerPanel>(*composer_, state_, lane_, *suggest_, store_, *client_, agents_, nullptr);

        // The scene declares both properties as required, so it does not load without them. The
        // panel goes in as a plain pointer and must outlive the window.
        QVERIFY2(scene_.load(kScene, {{QStringLiteral("panel"), QVariant::fromValue(panel_.get())},
                                      {QStringLiteral("root"), lane_.cwd()}}),
                 qPrintable(scene_.error));
        window_ = scene_.window.get();
        editor_ = scene_.find(QStringLiteral("editor"));
        QVERIFY(editor_);
    }

    // Runs before each test, and before each data row of screenshots(). It undoes what the last
    // one may have left, such as an agent list emptied for the indexing line or a worktree whose
    // temporary folder is gone. The focus comes back through the composer, and the wait is needed
    // because the window may become active later. The record of store calls is cleared last, so
    // nothing done here is counted in a test.
    void init() {
        agents_.list = {agentNamed(QStringLiteral("Ann")), agentNamed(QStringLiteral("Bob")),
                        agentNamed(QStringLiteral("Cid"))};
        lane_.worktree.reset();
        composer_->setFocused(true);
        QTRY_VERIFY(editor_->hasActiveFocus());
        state_->setAttachments({});
        setDraft(QString());
        store_.calls.clear();
    }

    // The order matters: the window is bound to the panel, the panel was built on the composer,
    // and both were given the client. The chat is closed while the client is still there to close
    // it.
    void cleanupTestCase() {
        scene_.window.reset();
        panel_.reset();
        composer_.reset();
        client_->closeThread(state_->id(), std::nullopt);
        client_.reset();
    }

    // An empty draft of a chat without items names the engine and the workspace.
    void placeholderNamesEngineAndWorkspace() {
        // Depends on the chat having no items yet. After sendingAndStopping() the same placeholder
        // reads "Reply", so this test has to stay before it.
        QQuickItem* placeholder = scene_.find(QStringLiteral("placeholder"));
        QVERIFY(placeholder->isVisible());
        QCOMPARE(placeholder->property("text").toString(),
                 QStringLiteral("Message Claude Code about ") + lane_.workspaceValue.name);
        type(QStringLiteral("x"));
        QVERIFY(!placeholder->isVisible());

        QQuickItem* notice = scene_.find(QStringLiteral("startingNotice"));
        QVERIFY(!notice->isVisible());
        // The process state is set by hand, with no engine started, and the notice has to follow
        // at once: the checks do not wait.
        state_->setProcess({ThreadState::ProcessState::starting});
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->property("text").toString(), QStringLiteral("Starting Claude Code…"));
        state_->setProcess({ThreadState::ProcessState::dormant});
        QVERIFY(!notice->isVisible());
    }

    // A pill opens its menu in the window's dropdown; choosing a row runs the pill's action.
    void pillMenusChangeTheChat() {
        // The menu is checked through the dropdown's controller, which belongs to the host around
        // the composer and not to the pill.
        DropdownController* menu = scene_.find<DropdownScope>(QStringLiteral("host"))->controller();
        QQuickItem* pill = scene_.find(QStringLiteral("permissionsPill"));
        QVERIFY(pill && pill->isVisible());
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, QmlScene::centre(pill));
        QTRY_VERIFY(menu->isOpen());
        QCOMPARE(menu->headerValue().toString(), QStringLiteral("Permissions"));
        QCOMPARE(menu->items().size(), 4);
        // Rows count from 0, so this is the third of the four, the automatic mode.
        menu->activateRow(2);
        QVERIFY(!menu->isOpen());
        QCOMPARE(state_->mode(), ApprovalMode::auto_);
        // A change of mode is saved but is not an edit of the draft, so "edited" must not appear.
        QCOMPARE(store_.calls, QStringList{QStringLiteral("scheduleSave")});
        QCOMPARE(scene_.findItems(pill, QStringLiteral("pillText")).value(0)->property("text").toString(),
                 QStringLiteral("Auto"));
        // Put back by hand, because init() does not reset the mode.
        state_->setMode(ApprovalMode::supervised);
    }

    // Typing in the focused editor tells the lane store once per change; a draft set
    // from elsewhere does not.
    void typingTellsTheLaneStore() {
        type(QStringLiteral("ab"));
        QCOMPARE(draft(), QStringLiteral("ab"));
        // Two keys make two calls; the draft set next must leave the count at two.
        QCOMPARE(store_.calls, (QStringList{QStringLiteral("edited"), QStringLiteral("edited")}));
        setDraft(QStringLiteral("abc"));
        QCOMPARE(store_.calls.size(), 2);
    }

    // Shift+Return breaks the line; Return with any other modifier is no line break, even
    // when nothing is sent; a held Return repeating does nothing.
    void onlyShiftReturnBreaksTheLine() {
        // A draft of blanks is not sent, so Return has nothing to do here. If one of these keys
        // broke the line, the draft would no longer be two spaces.
        setDraft(QStringLiteral("  "));
        key(Qt::Key_Return);
        key(Qt::Key_Return, Qt::ControlModifier);
        key(Qt::Key_Return, Qt::AltModifier);
        // The Enter key of the number pad comes with a modifier of its own, which must not be
        // taken for Shift.
        key(Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(draft(), QStringLiteral("  "));
        QVERIFY(state_->items().isEmpty());

        setDraft(QStringLiteral("one"));
        key(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(draft(), QStringLiteral("one\n"));

        setDraft(QStringLiteral("  "));
        // The last argument marks the event as an automatic repeat. QTest::keyClick() has no way
        // to say that, so the event is built by hand and sent straight to the window.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        QCoreApplication::sendEvent(window_, &repeat);
        QCOMPARE(draft(), QStringLiteral("  "));
    }

    // Up and Down wrap through the suggestions; Return and Tab accept the highlighted one,
    // the last when the selection lies beyond the end.
    void arrowsWrapAndReturnAccepts() {
        // The three suggestions are the agents from init(), in the order Ann, Bob, Cid.
        type(QStringLiteral("@"));
        QTRY_COMPARE(suggestionCount(), 3);
        QCOMPARE(suggest_->selection(), 0);
        // With three entries the selection goes 0, up to 2, down to 0, down to 1. Moving it leaves
        // the draft at "@"; Tab then puts in entry 1, Bob, with a space after the name.
        key(Qt::Key_Up);
        QCOMPARE(suggest_->selection(), 2);
        key(Qt::Key_Down);
        QCOMPARE(suggest_->selection(), 0);
        key(Qt::Key_Down);
        QCOMPARE(suggest_->selection(), 1);
        QCOMPARE(draft(), QStringLiteral("@"));
        key(Qt::Key_Tab);
        QCOMPARE(draft(), QStringLiteral("@Bob "));

        setDraft(QString());
        type(QStringLiteral("@"));
        QTRY_COMPARE(suggestionCount(), 3);
        // Entry 7 is past the last index, 2, so Return has to fall back to Cid.
        suggest_->setSelection(7);
        key(Qt::Key_Return);
        QCOMPARE(draft(), QStringLiteral("@Cid "));
        // Return went to the list and did not send the draft as a prompt.
        QVERIFY(state_->items().isEmpty());

        // Without suggestions the arrows and Tab are the editor's.
        setDraft(QStringLiteral("ab"));
        // The list must be gone first, or the keys below would still belong to it. The cursor
        // stands at 2, after "ab", and Left takes it to 1.
        QTRY_COMPARE(suggestionCount(), 0);
        key(Qt::Key_Left);
        QCOMPARE(editor_->property("cursorPosition").toInt(), 1);
    }

    // Escape removes exactly the "@" and the query typed after it; with the "/" list it
    // empties the draft; without suggestions it leaves the draft alone.
    void escapeTrimsTheMention() {
        // The accented letter is an "e" and a combining accent, two code units that read as one
        // character. A trim that mixed up the two ways of counting would cut in the wrong place;
        // the right one takes off "@B" and keeps the space before it.
        type(QStringLiteral("ask e\u0301 @B"));
        QTRY_COMPARE(suggestionCount(), 1);
        QCOMPARE(suggest_->mentionQuery(), std::optional<QString>(QStringLiteral("B")));
        key(Qt::Key_Escape);
        QCOMPARE(draft(), QStringLiteral("ask e\u0301 "));

        setDraft(QString());
        type(QStringLiteral("/"));
        QTRY_VERIFY(suggestionCount() > 0);
        key(Qt::Key_Escape);
        QCOMPARE(draft(), QString());

        setDraft(QStringLiteral("plain"));
        // Waits until no list is left, since Escape means something else while one is open.
        QTRY_COMPARE(suggestionCount(), 0);
        key(Qt::Key_Escape);
        QCOMPARE(draft(), QStringLiteral("plain"));
    }

    // Whenever the draft changes from code (a suggestion picked with Return, Tab or a
    // click, an "@" query trimmed with Escape, a draft set from outside), what the user
    // types next goes after it.
    void typingGoesOnAfterTheDraftChangesFromCode() {
        // Both "/mode" and "/model" match "/mo"; Return takes the first one and leaves a space for
        // the argument.
        type(QStringLiteral("/mo"));
        QTRY_COMPARE(suggestionCount(), 2);
        key(Qt::Key_Return);
        QCOMPARE(draft(), QStringLiteral("/mode "));
        type(QStringLiteral("auto"));
        QCOMPARE(draft(), QStringLiteral("/mode auto"));
        // The list has to be empty before Return, which would otherwise accept a suggestion. Now
        // it runs the command: the mode changes and the draft is emptied.
        QTRY_COMPARE(suggestionCount(), 0);
        key(Qt::Key_Return);
        QCOMPARE(state_->mode(), ApprovalMode::auto_);
        QCOMPARE(draft(), QString());
        state_->setMode(ApprovalMode::supervised);

        type(QStringLiteral("ask @B"));
        QTRY_COMPARE(suggestionCount(), 1);
        key(Qt::Key_Tab);
        type(QStringLiteral("now"));
        QCOMPARE(draft(), QStringLiteral("ask @Bob now"));

        setDraft(QString());
        type(QStringLiteral("/"));
        QTRY_VERIFY(suggestionCount() > 1);
        // The rows need a finished layout before the centre of one can be clicked.
        settle();
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          QmlScene::centre(suggestionRows().value(rowOf(QStringLiteral("app:model")))));
        QCOMPARE(draft(), QStringLiteral("/model "));
        // The click on the row must not keep the keyboard, or the letters typed next would not
        // reach the draft.
        QVERIFY(editor_->hasActiveFocus());
        type(QStringLiteral("opus"));
        QCOMPARE(draft(), QStringLiteral("/model opus"));

        setDraft(QStringLiteral("see "));
        type(QStringLiteral("@Bo"));
        QTRY_COMPARE(suggestionCount(), 1);
        // Escape turns "see @Bo" back into "see " with the cursor at its end, so the next word
        // gives "see this".
        key(Qt::Key_Escape);
        type(QStringLiteral("this"));
        QCOMPARE(draft(), QStringLiteral("see this"));

        setDraft(QStringLiteral("from a saved prompt"));
        type(QStringLiteral("!"));
        QCOMPARE(draft(), QStringLiteral("from a saved prompt!"));

        // A tilde is no code: the "@" after it still asks for an agent.
        setDraft(QString());
        type(QStringLiteral("~@"));
        QTRY_COMPARE(suggestionCount(), 3);
        key(Qt::Key_Escape);
        QCOMPARE(draft(), QStringLiteral("~"));
    }

    // Backspace drops one attachment per press, last first, only while the draft is empty.
    void backspaceRemovesAttachmentsOnlyFromAnEmptyDraft() {
        // The first press deletes the "x" and leaves both files, the second takes b.txt, the third
        // a.txt, and the fourth finds nothing to remove.
        state_->setAttachments({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")});
        setDraft(QStringLiteral("x"));
        key(Qt::Key_Backspace);
        QCOMPARE(draft(), QString());
        QCOMPARE(state_->attachments().size(), 2);
        key(Qt::Key_Backspace);
        QCOMPARE(state_->attachments(), QStringList{QStringLiteral("/tmp/a.txt")});
        key(Qt::Key_Backspace);
        QCOMPARE(state_->attachments(), QStringList());
        key(Qt::Key_Backspace);
        QCOMPARE(draft(), QString());
    }

    // Dropped or chosen file addresses attach in order, twice when given twice; other
    // addresses are skipped; a chip's remove button takes every entry of its path. The
    // attach button and "/attach" offer files or a folder, in the chat's folder, whatever
    // its name holds.
    void attachingFiles() {
        DropdownController* menu = scene_.find<DropdownScope>(QStringLiteral("host"))->controller();
        TreeFixture tree;
        // In a URL "?" starts the query and "#" the fragment. A path pasted into a URL without
        // encoding would end at "proj", so this name shows whether the folder address is built
        // correctly.
        tree.file(QStringLiteral("proj#2?x/notes.md"));
        tree.folder(QStringLiteral("proj#2?x/src"));
        lane_.worktree = tree.path(QStringLiteral("proj#2?x"));

        // The button's help shows on hover, and goes while its menu is open: it would cover "Folder…".
        QQuickItem* help = scene_.find(QStringLiteral("attachHelp"));
        QVERIFY(help);
        QTest::mouseMove(window_, QmlScene::centre(scene_.find(QStringLiteral("attachButton"))));
        // The flag is set as soon as the mouse is over the button, while the text itself may
        // appear later, so only the text is waited for.
        QVERIFY(help->property("shown").toBool());
        QTRY_VERIFY(shownText(QStringLiteral("Attach files")));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          QmlScene::centre(scene_.find(QStringLiteral("attachButton"))));
        QTRY_VERIFY(menu->isOpen());
        // The panels are made when the user first asks to attach.
        QObject* picker = window_->findChild<QObject*>(QStringLiteral("attachmentPicker"));
        QObject* folderPicker = window_->findChild<QObject*>(QStringLiteral("folderPicker"));
        QVERIFY(picker && folderPicker);
        QVERIFY(!help->property("shown").toBool());
        QTRY_VERIFY(!shownText(QStringLiteral("Attach files")));
        QCOMPARE(menu->items().size(), 2);
        QCOMPARE(menu->items().at(0).title, QStringLiteral("Files…"));
        QCOMPARE(menu->items().at(1).title, QStringLiteral("Folder…"));
        settle();
        scene_.screenshot(QStringLiteral("composer-attach-menu"));
        menu->activateRow(0);
        QTRY_VERIFY(picker->property("visible").toBool());
        QCOMPARE(picker->property("currentFolder").toUrl().toLocalFile(), lane_.cwd());
        // The panel lists what the folder holds, its name's "#" and "?" notwithstanding.
        const auto listed = [&] {
            QStringList names;
            for (QQuickItem* row : QmlScene::findItems(window_->contentItem(), QStringLiteral("fileDialogListView")))
                for (QQuickItem* entry : row->property("contentItem").value<QQuickItem*>()->childItems())
                    if (entry->objectName().startsWith(QStringLiteral("fileDialogDelegate")))
                        names.append(entry->property("fileName").toString());
            // Sorted, so the comparison does not depend on the order in which the panel lists its
            // entries.
            names.sort();
            return names;
        };
        QTRY_COMPARE(listed(), (QStringList{QStringLiteral("notes.md"), QStringLiteral("src")}));
        settle();
        scene_.screenshot(QStringLiteral("composer-attach-picker"));
        QMetaObject::invokeMethod(picker, "close");

        // The file panel had the keyboard; the composer needs it back before "/attach" can be
        // typed.
        composer_->setFocused(true);
        type(QStringLiteral("/attach"));
        QTRY_COMPARE(suggestionCount(), 1);
        key(Qt::Key_Return);
        QTRY_VERIFY(menu->isOpen());
        // The second row, "Folder…". The command opens the same menu as the button.
        menu->activateRow(1);
        QTRY_VERIFY(folderPicker->property("visible").toBool());
        QCOMPARE(folderPicker->property("currentFolder").toUrl().toLocalFile(), lane_.cwd());
        // The choice is made on the panel itself by setting the folder and accepting, so the path
        // runs through the panel's own handler into the attachments.
        folderPicker->setProperty("selectedFolder", QUrl::fromLocalFile(tree.path(QStringLiteral("proj#2?x/src"))));
        QMetaObject::invokeMethod(folderPicker, "accept");
        QTRY_COMPARE(state_->attachments(), QStringList{tree.path(QStringLiteral("proj#2?x/src"))});
        // Clears what the folder panel added, so the lists compared below start from nothing.
        state_->setAttachments({});
        lane_.worktree.reset();
        composer_->setFocused(true);

        // Of the four addresses the web address is dropped, which leaves three entries with
        // notes.md twice.
        panel_->attach(
            {QUrl::fromLocalFile(QStringLiteral("/tmp/notes.md")), QUrl(QStringLiteral("https://example.com/x")),
             QUrl::fromLocalFile(QStringLiteral("/tmp/notes.md")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt"))});
        QCOMPARE(state_->attachments(), (QStringList{QStringLiteral("/tmp/notes.md"), QStringLiteral("/tmp/notes.md"),
                                                     QStringLiteral("/tmp/b.txt")}));
        // A call with no local file in it adds nothing and leaves the three entries as they were.
        panel_->attach({QUrl(QStringLiteral("https://example.com/y"))});
        QCOMPARE(state_->attachments().size(), 3);

        QTRY_COMPARE(QmlScene::findItems(window_->contentItem(), QStringLiteral("attachmentChip")).size(), 3);
        // The first chip is the one for notes.md. Removing it takes both entries of that path, so
        // only b.txt is left.
        QQuickItem* remove = QmlScene::findItems(window_->contentItem(), QStringLiteral("removeAttachment")).first();
        settle();
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, QmlScene::centre(remove));
        QCOMPARE(state_->attachments(), QStringList{QStringLiteral("/tmp/b.txt")});
    }

    // Return sends the draft to the engine; while the turn runs the stop button stands in
    // for the send button and Escape asks the engine to stop.
    void sendingAndStopping() {
        QQuickItem* placeholder = scene_.find(QStringLiteral("placeholder"));
        type(QStringLiteral("first"));
        QVERIFY(visible(QStringLiteral("sendButton")));
        key(Qt::Key_Return);
        // The engine is started by this first prompt and runs on its own, so the waits that depend
        // on it get 20 seconds instead of the default.
        QTRY_VERIFY_WITH_TIMEOUT(folder_->received().contains(QLatin1String("first")), 20000);
        QCOMPARE(draft(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(state_->status().kind, ThreadState::Status::idle, 20000);
        // The chat has items now, so the placeholder no longer names the engine and the workspace.
        QCOMPARE(placeholder->property("text").toString(), QStringLiteral("Reply"));

        type(QStringLiteral("second"));
        key(Qt::Key_Return);
        // The script holds back the second result, so the chat stays running long enough for the
        // buttons to be checked.
        QTRY_COMPARE_WITH_TIMEOUT(state_->status().kind, ThreadState::Status::running, 20000);
        QTRY_VERIFY(visible(QStringLiteral("stopButton")));
        QVERIFY(!visible(QStringLiteral("sendButton")));
        key(Qt::Key_Escape);
        // The stop is checked where it counts, in what the engine received; the held result then
        // ends the turn and brings the send button back.
        QTRY_VERIFY_WITH_TIMEOUT(folder_->received().contains(QLatin1String("interrupt")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(state_->status().kind, ThreadState::Status::idle, 20000);
        QTRY_VERIFY(visible(QStringLiteral("sendButton")));
    }

    // Escape stops the turn of the chat whose composer has the keyboard, and no other:
    // with two chats running in one window, and with only the other one running.
    void escapeStopsOnlyTheFocusedChat() {
        // Members are destroyed in reverse order, so the panel and the composer go before the
        // chat, the model, the lane and the folder they were built with.
        struct Chat {
            ScriptedFolder folder{endlessTurns()};
            FixtureLane lane;
            SuggestionModel suggest;
            std::shared_ptr<ThreadState> state;
            std::unique_ptr<Composer> composer;
            std::unique_ptr<ComposerPanel> panel;
        };
        Chat chats[2];
        // The lanes get different ids, so nothing that is kept by lane id is shared between the
        // two chats.
        const char* const ids[] = {"0D4C0A36-6A55-4C43-9E1A-3E9A4B8D2C11", "0D4C0A36-6A55-4C43-9E1A-3E9A4B8D2C22"};
        for (int i = 0; i < 2; ++i) {
            Chat& chat = chats[i];
            chat.lane.idValue = QLatin1String(ids[i]);
            chat.lane.workspaceValue = lane_.workspaceValue;
            ThreadConfig config;
            config.workspaceId = lane_.workspaceValue.id;
            config.engine = Engine(Engine::claudeCode);
            config.cwd = chat.folder.path();
            chat.state = std::make_shared<ThreadState>(config, lane_.workspaceValue);
            client_->registerThread(chat.state);
            // The store, the client and the agents are shared by both chats, as is the window. The
            // chat, its lane, its suggestions and its folder are its own, so an interrupt that
            // went to the wrong chat shows up in the other folder.
            chat.composer = std::make_unique<Composer>(chat.state, chat.lane, chat.suggest, store_, *client_, agents_);
            chat.panel = std::make_unique<ComposerPanel>(*chat.composer, chat.state, chat.lane, chat.suggest, store_,
                                                         *client_, agents_, nullptr);
        }
        QmlScene scene;
        QVERIFY2(scene.load(kTwoChats, {{QStringLiteral("left"), QVariant::fromValue(chats[0].panel.get())},
                                        {QStringLiteral("right"), QVariant::fromValue(chats[1].panel.get())}}),
                 qPrintable(scene.error));
        QQuickWindow* window = scene.window.get();
        // Both composers hold an item named "editor", so it is looked up inside the left or the
        // right one and not in the whole scene.
        const auto editorOf = [&](int i) {
            return QmlScene::findItems(scene.find(QLatin1String(i == 0 ? "left" : "right")), QStringLiteral("editor"))
                .value(0);
        };
        // Counts the word with its quotes, as it stands as a value in the JSON the engine was
        // sent. The log keeps growing, so the counts are totals since the chat began.
        const auto interrupts = [&](int i) { return chats[i].folder.received().count(QLatin1String("\"interrupt\"")); };
        // Into chat i's editor as the user does it: a click, then keys.
        const auto focus = [&](int i) {
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QmlScene::centre(editorOf(i)));
            QTRY_VERIFY(editorOf(i)->hasActiveFocus());
        };
        // Returns once the turn runs, so an Escape pressed after it meets a chat that can be
        // stopped. The keyboard stays in the composer of chat i.
        const auto send = [&](int i, const char* text) {
            focus(i);
            type(QLatin1String(text), window);
            QTest::keyClick(window, Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(chats[i].state->status().kind, ThreadState::Status::running, 20000);
        };
        // A control request written after whatever Escape wrote: once the engine logged
        // it, it logged everything before it.
        const auto flush = [&](int i, ApprovalMode mode, const char* wire) {
            // Each call for one chat needs a mode it has not used before. The log is not emptied
            // between calls, so a mode that is already in it would be found at once and prove
            // nothing about what came later.
            chats[i].state->setMode(mode);
            QTRY_VERIFY_WITH_TIMEOUT(chats[i].folder.received().contains(QLatin1String(wire)), 20000);
        };

        // Only the left chat runs; Escape in the right composer leaves it alone.
        send(0, "one");
        // The right chat is idle and has the keyboard. Nothing would show if Escape wrongly
        // reached the left chat a little later, so the flush comes before the count is checked.
        focus(1);
        QTest::keyClick(window, Qt::Key_Escape);
        flush(0, ApprovalMode::acceptEdits, "\"mode\":\"acceptEdits\"");
        QCOMPARE(interrupts(0), 0);

        // Both run: Escape stops the one whose composer has the keyboard.
        send(1, "two");
        scene.screenshot(QStringLiteral("composer-two-chats-running"));
        // send(1) left the keyboard in the right composer, so this Escape is meant for the right
        // chat.
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(interrupts(1), 1, 20000);
        flush(0, ApprovalMode::auto_, "\"mode\":\"auto\"");
        QCOMPARE(interrupts(0), 0);
        focus(0);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(interrupts(0), 1, 20000);

        // The stop button has the keyboard (Tab): Escape there stops its chat too.
        QQuickItem* stop =
            QmlScene::findItems(scene.find(QStringLiteral("right")), QStringLiteral("stopButton")).value(0);
        QVERIFY(stop);
        // Takes the focus the way Tab would, without pressing the button.
        stop->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Escape);
        // The right chat is still running, because its script has no result line, so a second
        // interrupt can arrive. The left one stays at the single interrupt it had.
        QTRY_COMPARE_WITH_TIMEOUT(interrupts(1), 2, 20000);
        QCOMPARE(interrupts(0), 1);

        // The window goes before the panels it shows, and the chats are closed while their folders
        // and the client still exist.
        scene.window.reset();
        for (Chat& chat : chats) client_->closeThread(chat.state->id(), std::nullopt);
    }

    // The list above the composer draws the model: a section title where the kind
    // changes, one row per entry, the selected one filled; while the walk of a new
    // folder runs with nothing to list, the indexing line. Clicking a row picks it.
    void suggestionListDrawsTheModel() {
        QQuickItem* list = scene_.find(QStringLiteral("suggestionList"));
        QVERIFY(!list->isVisible());

        type(QStringLiteral("/"));
        QTRY_VERIFY(suggestionCount() > 1);
        settle();
        QVERIFY(list->isVisible());
        // Rows and model must agree in number, since the checks below use an index from one in the
        // other.
        QCOMPARE(suggestionRows().size(), suggestionCount());
        QCOMPARE(sectionTitles(), QStringList{QStringLiteral("Commands")});
        // Moves the selection from row 0 to row 1. In the loop row 1 must have the hover colour
        // and the other rows a fully transparent fill.
        key(Qt::Key_Down);
        const QList<QQuickItem*> rows = suggestionRows();
        for (int i = 0; i < rows.size(); ++i) {
            const QColor fill =
                QmlScene::findItems(rows[i], QStringLiteral("rowFill")).value(0)->property("color").value<QColor>();
            QCOMPARE(fill == theme_->hover(), i == 1);
            QCOMPARE(fill.alpha() == 0, i != 1);
        }
        const int mode = rowOf(QStringLiteral("app:mode"));
        QVERIFY(mode >= 0);
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, QmlScene::centre(rows[mode]));
        QCOMPARE(draft(), QStringLiteral("/mode "));
        QTRY_VERIFY(!list->isVisible());

        TreeFixture tree;
        tree.file(QStringLiteral("README.md"));
        tree.file(QStringLiteral("src/main.cpp"));
        // The long name gives the screenshot a row that does not fit its width.
        tree.file(QStringLiteral("src/app/chat/composer/suggestions/a-file-name-long-enough-to-be-cut.cpp"));
        lane_.worktree = tree.root();
        setDraft(QStringLiteral("see "));
        type(QStringLiteral("@"));
        // Three agents and three files.
        QTRY_COMPARE(suggestionCount(), 6);
        settle();
        scene_.screenshot(QStringLiteral("composer-file-suggestions"));
        QCOMPARE(suggestionRows().size(), 6);
        QCOMPARE(sectionTitles(), (QStringList{QStringLiteral("Agents"), QStringLiteral("Files")}));
        // Picking a file does two things: the draft gets the path relative to the chat's folder,
        // and the attachments get the full path.
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier,
                          QmlScene::centre(suggestionRows()[rowOf(QStringLiteral("f:src/main.cpp"))]));
        QCOMPARE(draft(), QStringLiteral("see @src/main.cpp "));
        QCOMPARE(state_->attachments(), QStringList{tree.path(QStringLiteral("src/main.cpp"))});

        TreeFixture empty;
        // With an empty folder and no agents there is nothing to list, which leaves only the
        // indexing line to show. That state lasts no longer than the walk, so the checks follow at
        // once without waiting.
        lane_.worktree = empty.root();
        agents_.list.clear();
        setDraft(QString());
        type(QStringLiteral("@"));
        QVERIFY(suggest_->loading());
        QCOMPARE(suggestionCount(), 0);
        QVERIFY(list->isVisible());
        QVERIFY(visible(QStringLiteral("indexingText")));
        QCOMPARE(scene_.find(QStringLiteral("indexingText"))->property("text").toString(),
                 QStringLiteral("Indexing files…"));
        QTRY_VERIFY(!suggest_->loading());
        // The walk found nothing, so the list has no reason to stay.
        QVERIFY(!list->isVisible());
    }

    // The button dictates into the draft at the caret, through the editor; the draft counts as
    // edited and cannot be sent meanwhile. Listening and a failure with its unfinished transcript
    // are written in both appearances.
    void dictationIntoTheDraft() {
        const std::optional<QByteArray> hello = spokenSamples(QStringLiteral("hello world"), runtimeDir_.path());
        QVERIFY2(hello && !hello->isEmpty(), "espeak-ng and sox make the speech this test hears (scripts/setup.sh)");
        // The spoken words are English, so the recognition language is set to match.
        settings_->setDictationLocale(QStringLiteral("en_US"));
        Dictation* dictation = panel_->dictation();
        // The factory keeps its own copy of the samples and makes a new source whenever a
        // dictation starts.
        dictation->setAudioFactory([hello] { return std::make_unique<PcmAudio>(*hello); });
        setDraft(QStringLiteral("Fix  now"));
        // The draft has two spaces and the cursor stands between them, so "hello world" put in at
        // 4 gives "Fix hello world now" with one space on either side.
        editor_->setProperty("cursorPosition", 4);
        QQuickItem* button = scene_.find(QStringLiteral("composerDictationButton"));
        QVERIFY(button && button->isVisible());

        QTest::mouseClick(window_, Qt::LeftButton, {}, QmlScene::centre(button));
        // Speech recognition is slow compared with the rest, so its waits last up to two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(dictation->transcript().contains(QStringLiteral("hello")), 120000);
        // The click on the button must leave the keyboard with the editor, where the text will go.
        QVERIFY(editor_->hasActiveFocus());
        QVERIFY(!composer_->canSend());
        QVERIFY(shownText(dictation->transcript()));
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            settle();
            scene_.screenshot(QStringLiteral("composer-dictation-listening-") + appearance);
        }
        // Emptied here, so the "edited" found below comes from the inserted text and not from
        // anything before it.
        store_.calls.clear();
        // The second click ends the dictation. It stays busy until the last words are recognised
        // and put into the draft.
        QTest::mouseClick(window_, Qt::LeftButton, {}, QmlScene::centre(button));
        QTRY_VERIFY_WITH_TIMEOUT(!dictation->busy(), 120000);
        // Only the two ends of the draft are compared, which leaves room for the recogniser to add
        // something after "world".
        QVERIFY2(draft().startsWith(QStringLiteral("Fix hello world")) && draft().endsWith(QStringLiteral(" now")),
                 qPrintable(draft()));
        QVERIFY(store_.calls.contains(QStringLiteral("edited")));
        QVERIFY(composer_->canSend());
        QVERIFY(!visible(QStringLiteral("composerDictationHint")));

        // Borrowed: the factory hands the source over to the dictation and keeps this pointer to
        // break it in mid-speech.
        BreakingAudio* source = nullptr;
        dictation->setAudioFactory([hello, &source]() -> std::unique_ptr<DictationAudio> {
            auto made = std::make_unique<BreakingAudio>(*hello);
            source = made.get();
            return made;
        });
        QTest::mouseClick(window_, Qt::LeftButton, {}, QmlScene::centre(button));
        // Some words must have been heard before the break, or there would be no unfinished
        // transcript to show.
        QTRY_VERIFY_WITH_TIMEOUT(!dictation->transcript().isEmpty(), 120000);
        source->breakNow();
        QTRY_VERIFY_WITH_TIMEOUT(dictation->state() == Dictation::State::unavailable, 120000);
        QVERIFY(shownText(QStringLiteral("On-device speech recognition failed. Check the selected language and "
                                         "microphone, then try again.")));
        QQuickItem* unfinished = scene_.find(QStringLiteral("unfinishedTranscript"));
        QVERIFY(unfinished && unfinished->isVisible());
        QCOMPARE(unfinished->property("text").toString(),
                 QStringLiteral("Unfinished transcript: ") + dictation->transcript());
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            settle();
            scene_.screenshot(QStringLiteral("composer-dictation-failed-") + appearance);
        }
        settings_->setAppearance(QStringLiteral("dark"));
        // A dictation of silence ends the failure and inserts nothing.
        const QString before = draft();
        dictation->setAudioFactory([] { return std::make_unique<PcmAudio>(QByteArray(16000, '\0')); });
        QTest::mouseClick(window_, Qt::LeftButton, {}, QmlScene::centre(button));
        // Waits until it listens, so the second click ends a dictation that has really begun.
        QTRY_VERIFY_WITH_TIMEOUT(dictation->listening(), 120000);
        QTest::mouseClick(window_, Qt::LeftButton, {}, QmlScene::centre(button));
        QTRY_VERIFY_WITH_TIMEOUT(dictation->state() == Dictation::State::idle && !dictation->busy(), 120000);
        QCOMPARE(draft(), before);
        QVERIFY(!visible(QStringLiteral("composerDictationHint")));
    }

    // The test runs once for each of the two rows, and the name of the appearance also ends the
    // names of its pictures.
    void screenshots_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void screenshots() {
        QFETCH(QString, appearance);
        settings_->setAppearance(appearance);
        // The theme must already follow the setting, or the pictures would be saved under the
        // wrong name.
        QCOMPARE(theme_->dark(), appearance == QLatin1String("dark"));

        setDraft(QString());
        settle();
        scene_.screenshot(QStringLiteral("composer-empty-") + appearance);

        QStringList lines;
        // Twelve lines are more than the editor's greatest height holds, so the picture shows it
        // scrolling.
        for (int i = 1; i <= 12; ++i) lines << QStringLiteral("Line %1 of a long draft that keeps going").arg(i);
        setDraft(lines.join(QLatin1Char('\n')));
        QTRY_VERIFY(scene_.find<ComposerTextLayout>(QStringLiteral("textLayout"))->scrolls());
        settle();
        scene_.screenshot(QStringLiteral("composer-long-draft-") + appearance);

        setDraft(QStringLiteral("Compare these"));
        state_->setAttachments(
            {QStringLiteral("/home/ann/src/app/README.md"), QStringLiteral("/home/ann/src/app/main.cpp")});
        settle();
        scene_.screenshot(QStringLiteral("composer-attachments-") + appearance);
        // Removed at once, so the chips are not in the pictures that follow.
        state_->setAttachments({});

        setDraft(QString());
        type(QStringLiteral("@"));
        QTRY_COMPARE(suggestionCount(), 3);
        settle();
        scene_.screenshot(QStringLiteral("composer-suggestions-") + appearance);
        // Closes the list and takes the "@" away with it, so the "/" typed next stands first in an
        // empty draft.
        key(Qt::Key_Escape);

        type(QStringLiteral("/"));
        QTRY_VERIFY(suggestionCount() > 1);
        settle();
        scene_.screenshot(QStringLiteral("composer-commands-") + appearance);
        key(Qt::Key_Escape);
    }
};

// The class with Q_OBJECT is defined in this source file, so the code moc makes for it is included
// after the class.
ORMIVA_TEST_MAIN(ComposerViewTest)
#include "composer_view_test.moc"
