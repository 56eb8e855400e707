/*
 * Starts the whole application and follows two prompts, one saved straight into the shared store
 * and one written on the page, to a chat that may offer only one of them. Setup waits until the
 * lanes are restored and a workspace is selected, because the chat is created in that workspace.
 * Items are looked up in the live window at each use, so a wait can repeat the lookup until the
 * interface has caught up.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessions/PromptStore.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/PromptsScene.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

namespace {

// In milliseconds: a minute for steps that may outlast the five seconds QTRY_VERIFY waits by
// default.
constexpr int patience = 60000;

}  // namespace

// Saved prompts in the real main window over the application's own stores: a prompt written
// on the Prompts page is offered by a chat's "/" suggestions for its engine only, and the
// command palette types it into the chat's composer.
class SavedPromptsWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;
    // Declared after the home and the folder, so that an application still running at the end is
    // destroyed before them.
    std::unique_ptr<KelvaranApp> entry_;

    // These helpers reach through entry_, so they work only between init() and cleanup().
    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    LaneStore& store() const { return *entry_->laneStore(); }

    QQuickItem* item(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    void click(const QString& name) const { QmlScene::clickShown(window(), name); }
    void type(const QString& text) const { QmlScene::type(window(), text); }

    bool shownText(const QString& text) const { return QmlScene::showsText(window()->contentItem(), text); }

    // The composer's editor of the chat page.
    QQuickItem* composer() const {
        // Looks inside the chat page only, so another item called "editor" can't be taken for the
        // composer.
        QQuickItem* page = item(QStringLiteral("chatPage"));
        return page ? QmlScene::shownItem(page, QStringLiteral("editor")) : nullptr;
    }

private slots:
    void init() {
        startMainWindow(entry_);
        // Restoring has to end first, so that it can't interfere with the workspace and mode set
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(!store().restoring(), patience);
        state().addWorkspace(QUrl::fromLocalFile(folder_.path()));
        QTRY_VERIFY_WITH_TIMEOUT(state().selectedWorkspace().has_value(), patience);
        store().setMode(LaneStore::AppMode::chat);
    }

    void cleanup() { entry_.reset(); }

    void aSavedPromptReachesTheChat() {
        PromptStore& prompts = PromptStore::shared();
        // Saved first, so that last() further down is the prompt written on the page.
        QVERIFY(prompts.save({QStringLiteral("CODEX-ONLY"), QStringLiteral("Codex checklist"),
                              QStringLiteral("Run the codex checks"), QStringLiteral("codex")}));

        // Written on the Prompts page, for Claude Code.
        click(QStringLiteral("promptsRow"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("promptsPage")), patience);
        click(QStringLiteral("headerNewPrompt"));
        QTRY_VERIFY(item(QStringLiteral("promptNameInput")));
        click(QStringLiteral("promptNameInput"));
        type(QStringLiteral("Careful review"));
        click(QStringLiteral("engineFilter"));
        QTRY_VERIFY(PromptsScene::menuRow(window()->contentItem(), QStringLiteral("Claude Code")));
        QTest::mouseClick(
            window(), Qt::LeftButton, {},
            QmlScene::centre(PromptsScene::menuRow(window()->contentItem(), QStringLiteral("Claude Code"))));
        QTRY_COMPARE(item(QStringLiteral("engineFilterLabel"))->property("text").toString(),
                     QStringLiteral("Claude Code"));
        click(QStringLiteral("promptBody"));
        type(QStringLiteral("Review every changed line"));
        click(QStringLiteral("savePrompt"));
        QTRY_VERIFY(!item(QStringLiteral("promptEditor")));
        QCOMPARE(prompts.prompts().size(), 2);
        // The label "Claude Code" is stored as the program name "claude".
        QCOMPARE(prompts.prompts().last().engine, std::optional(QStringLiteral("claude")));

        // A Claude Code chat offers it after "/", and not the Codex one.
        std::unique_ptr<Lane> lane = makeLane(Lane::Kind::thread, *state().selectedWorkspace(),
                                              QStringLiteral("Review chat"), Engine(Engine::claudeCode));
        // Taken before the move below empties the pointer; the lane itself stays at the same
        // address.
        Lane& chat = *lane;
        store().add(std::move(lane));
        store().focus(chat, LaneStore::FocusSource::pointer);
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("promptsPage")) && composer(), patience);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(composer()));
        QTRY_VERIFY(composer()->hasActiveFocus());
        type(QStringLiteral("/"));
        QTRY_VERIFY_WITH_TIMEOUT(shownText(QStringLiteral("Careful review")), patience);
        // Needs no wait: the suggestions are already shown, so a missing name isn't just a list
        // still to come.
        QVERIFY(!shownText(QStringLiteral("Codex checklist")));
        // Takes the "/" away, so the composer is empty for the next text.
        QTest::keyClick(window(), Qt::Key_Backspace);
        QTRY_VERIFY(!shownText(QStringLiteral("Careful review")));

        // The palette types it in at the composer's cursor, which keeps the keyboard.
        type(QStringLiteral("Please: "));
        QTest::keySequence(window(), QKeySequence(QStringLiteral("Ctrl+K")));
        QTRY_VERIFY(state().showCommandBar());
        type(QStringLiteral("Insert prompt: Careful"));
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(!state().showCommandBar());
        // The prompt's body is inserted, not its name, after the text already typed.
        QTRY_COMPARE(composer()->property("text").toString(), QStringLiteral("Please: Review every changed line"));
        QTRY_VERIFY(composer()->hasActiveFocus());
        // Typed without another click: the "!" lands at the end, so the cursor stood behind the
        // inserted text, and the chat's draft has followed.
        type(QStringLiteral("!"));
        QCOMPARE(chat.thread()->draft(), QStringLiteral("Please: Review every changed line!"));
    }
};

ORMIVA_TEST_MAIN(SavedPromptsWindowTest)
#include "saved_prompts_window_test.moc"
