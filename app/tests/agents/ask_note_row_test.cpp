#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/ChatTestSupport.h"
#include "support/LaneStoreFixture.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScripts.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

using namespace TranscriptScripts;
using State = AskNote::State;

namespace {

constexpr int patience = 60000;

void screenshot(QQuickWindow* window, const QString& name) {
    const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    QVERIFY(window->grabWindow().save(output.filePath(name + QStringLiteral(".png"))));
}

void writeScript(const QString& folder, const QJsonArray& steps) {
    QFile file(folder + QStringLiteral("/script.json"));
    if (!file.open(QIODevice::WriteOnly)) qFatal("no script");
    file.write(QJsonDocument(steps).toJson(QJsonDocument::Compact));
}

QJsonArray answering(const QString& text) { return {greeting(), awaitLines(2), answer(text), turnEnd(), awaitEnd()}; }

// An answer of words this many characters long (one long run of a letter reads as a credential
// and is masked).
QString answerOf(int characters) {
    const QString ending = QStringLiteral("final") + QString(characters % 5, QLatin1Char('s'));
    return QStringLiteral("word ").repeated((characters - ending.size()) / 5) + ending;
}

}  // namespace

// The notes of questions to named agents in the real main window, asked as the user does (typed
// in the shown chat's composer) of agents whose engine is the scripted one: each of the five
// states as the row shows it, Cancel, Open chat, and the long answer behind Show more.
class AskNoteRowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir folder_;
    std::unique_ptr<KelvaranApp> entry_;
    WorkspaceInfo workspace_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    AgentStore& agents() const { return *entry_->agents(); }

    QQuickItem* item(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }

    // The shown item named `name` inside the transcript row of item `rowId`.
    QQuickItem* inRow(const QString& rowId, const QString& name) const {
        QQuickItem* row = item(QStringLiteral("row:") + rowId);
        return row ? QmlScene::shownItem(row, name) : nullptr;
    }

    QString textIn(const QString& rowId, const QString& name) const {
        QQuickItem* found = inRow(rowId, name);
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    }

    void click(QQuickItem* target) const { QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target)); }

    // Types the message into the shown chat's composer and sends it with Return.
    void send(const QString& message) {
        QQuickItem* editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = item(QStringLiteral("editor"))) && editor->width() > 0, patience);
        click(editor);
        QTRY_VERIFY_WITH_TIMEOUT(editor->hasActiveFocus(), patience);
        QmlScene::type(window(), message);
        QTest::keyClick(window(), Qt::Key_Return);
    }

    QString newest() const { return store().asks().records().last().id; }
    State stateOf(const QString& id) const {
        for (const AskService::Record& record : store().asks().records())
            if (record.id == id) return record.note.state;
        return State::asking;
    }

    Agent agent(const QString& name, Agent::Face face) {
        Agent made = Agent::create(name, QStringLiteral("Answers questions."), QStringLiteral("claude"), std::nullopt,
                                   std::nullopt);
        made.face = face;
        return made;
    }

    // Switches the appearance and waits for the buttons to finish fading to their new fills, so
    // a screenshot holds the colours a user sees.
    void theme(bool dark) {
        entry_->settings()->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTRY_VERIFY_WITH_TIMEOUT(QmlScene::fillsSettled(window()->contentItem()), patience);
    }

private slots:
    void initTestCase() { useScriptedClaudeEngine(); }

    void init() {
        entry_ = std::make_unique<KelvaranApp>();
        QVERIFY(entry_->start());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        entry_->settings()->setAppearance(QStringLiteral("dark"));
        entry_->settings()->closePages();
        entry_->settings()->setOnboardingDone(true);
        entry_->windowState()->finishOnboarding();
        window()->resize(1200, 1000);
        window()->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(window()->isActive(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(entry_->startedUp() && !store().restoring(), patience);
        entry_->windowState()->addWorkspace(QUrl::fromLocalFile(folder_.path()));
        QTRY_VERIFY_WITH_TIMEOUT(entry_->windowState()->selectedWorkspace().has_value(), patience);
        workspace_ = *entry_->windowState()->selectedWorkspace();
        QTRY_VERIFY_WITH_TIMEOUT(!entry_->coreClient()->engines().isEmpty(), patience);
    }

    void cleanup() {
        for (Lane* lane : store().allLanes()) store().remove(*lane);
        entry_.reset();
    }

    void theFiveStatesAndTheirActions() {
        const Agent alice = agent(QStringLiteral("Alice Brown"), Agent::Face::initials);
        Agent research = agent(QStringLiteral("Research"), Agent::Face::brain);
        research.grants.canBeAsked = false;
        agents().add(alice);
        agents().add(research);
        std::unique_ptr<Lane> made =
            makeLane(Lane::Kind::thread, workspace_, QStringLiteral("Plan the release"), Engine(Engine::claudeCode));
        Lane& chat = *made;
        store().add(std::move(made));
        store().focus(chat, LaneStore::FocusSource::pointer);

        // Paused: queued, with Cancel, no answer line.
        agents().setPaused(true);
        send(QStringLiteral("@Alice Brown when do we ship?"));
        QTRY_COMPARE_WITH_TIMEOUT(store().asks().records().size(), 1, patience);
        const QString paused = newest();
        QTRY_VERIFY_WITH_TIMEOUT(inRow(paused, QStringLiteral("askNote")), patience);
        QCOMPARE(textIn(paused, QStringLiteral("askPrefix")), QStringLiteral("Paused \u00B7 Asking"));
        QCOMPARE(textIn(paused, QStringLiteral("askName")), QStringLiteral("Alice Brown\u2026"));
        QVERIFY(inRow(paused, QStringLiteral("askCancel")));
        QVERIFY(!inRow(paused, QStringLiteral("askOpenChat")));
        QVERIFY(!inRow(paused, QStringLiteral("askAnswer")));
        QCOMPARE(chat.thread()->draft(), QString());
        for (const bool dark : {true, false}) {
            theme(dark);
            screenshot(window(),
                       dark ? QStringLiteral("ask_notes_paused_dark") : QStringLiteral("ask_notes_paused_light"));
        }
        theme(true);

        // Failed: refused by the agent's grants, the reason as the answer line.
        send(QStringLiteral("@Research which build?"));
        QTRY_COMPARE_WITH_TIMEOUT(store().asks().records().size(), 2, patience);
        const QString failed = newest();
        QTRY_VERIFY_WITH_TIMEOUT(inRow(failed, QStringLiteral("askAnswer")), patience);
        QCOMPARE(textIn(failed, QStringLiteral("askPrefix")), QStringLiteral("Could not ask"));
        QCOMPARE(textIn(failed, QStringLiteral("askName")), QStringLiteral("Research"));
        QVERIFY(!inRow(failed, QStringLiteral("askCancel")));

        // Asking: resumed, its agent chat starts and works; Cancel and Open chat.
        writeScript(workspace_.path, {greeting(), awaitLines(2), awaitEnd()});
        agents().setPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(inRow(paused, QStringLiteral("askOpenChat")), patience);
        QCOMPARE(textIn(paused, QStringLiteral("askPrefix")), QStringLiteral("Asking"));
        QVERIFY(inRow(paused, QStringLiteral("askCancel")));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(chat.id()));
        for (const bool dark : {true, false}) {
            theme(dark);
            screenshot(window(),
                       dark ? QStringLiteral("ask_notes_asking_dark") : QStringLiteral("ask_notes_asking_light"));
        }
        theme(true);

        // Cancel while it is asked (before later rows push it out of the view): the note ends as
        // cancelled and the agent's turn is interrupted.
        click(inRow(paused, QStringLiteral("askCancel")));
        QTRY_COMPARE_WITH_TIMEOUT(textIn(paused, QStringLiteral("askPrefix")), QStringLiteral("Ask cancelled \u00B7"),
                                  patience);
        QCOMPARE(textIn(paused, QStringLiteral("askName")), QStringLiteral("Alice Brown"));
        QVERIFY(!inRow(paused, QStringLiteral("askCancel")));
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(workspace_.path).contains(QLatin1String("interrupt")), patience);

        // Answered, long: 2,001 characters fold behind Show more.
        writeScript(workspace_.path, answering(answerOf(2001)));
        send(QStringLiteral("@Alice Brown the long story?"));
        QTRY_COMPARE_WITH_TIMEOUT(store().asks().records().size(), 3, patience);
        const QString answered = newest();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(answered), State::answered, patience);
        QTRY_VERIFY_WITH_TIMEOUT(inRow(answered, QStringLiteral("askShowMore")), patience);
        QVERIFY(!inRow(answered, QStringLiteral("askPrefix")));
        QCOMPARE(textIn(answered, QStringLiteral("askName")), QStringLiteral("Alice Brown answered"));
        QCOMPARE(textIn(answered, QStringLiteral("askShowMore")), QStringLiteral("Show more"));
        QVERIFY(!inRow(answered, QStringLiteral("askCancel")));
        QVERIFY(inRow(answered, QStringLiteral("askOpenChat")));

        // Show more and back.
        // Once the transcript has followed the answer to its end, so the click lands on the button.
        QQuickItem* list = item(QStringLiteral("transcriptList"));
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(list->property("atYEnd").toBool() && !list->property("moving").toBool(), patience);
        QQuickItem* more = inRow(answered, QStringLiteral("askShowMore"));
        const qreal folded = item(QStringLiteral("row:") + answered)->height();
        click(more);
        QTRY_COMPARE(more->property("text").toString(), QStringLiteral("Show less"));
        QTRY_VERIFY(item(QStringLiteral("row:") + answered)->height() >= folded);
        for (const bool dark : {true, false}) {
            theme(dark);
            screenshot(window(),
                       dark ? QStringLiteral("ask_notes_answered_dark") : QStringLiteral("ask_notes_answered_light"));
        }
        theme(true);

        // Exactly 2,000 characters: whole, with no button.
        writeScript(workspace_.path, answering(answerOf(2000)));
        send(QStringLiteral("@Alice Brown the short story?"));
        QTRY_COMPARE_WITH_TIMEOUT(store().asks().records().size(), 4, patience);
        const QString exact = newest();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(exact), State::answered, patience);
        QTRY_VERIFY_WITH_TIMEOUT(inRow(exact, QStringLiteral("askAnswer")), patience);
        QVERIFY(!inRow(exact, QStringLiteral("askShowMore")));

        // Open chat: the agent selected and its chat focused by the pointer, in agent mode.
        const QString agentChat = *store().asks().records().at(3).note.chatId;
        agents().setSelectedAgentId(research.id);
        // The newest note, whose heading the view shows, once the agent chats' "done" toasts have
        // gone: a toast over the button takes the click and focuses its own chat instead.
        QTRY_VERIFY_WITH_TIMEOUT(inRow(exact, QStringLiteral("askOpenChat")) && list->property("atYEnd").toBool() &&
                                     !list->property("moving").toBool() &&
                                     entry_->windowState()->toasts()->toasts().isEmpty(),
                                 patience);
        click(inRow(exact, QStringLiteral("askOpenChat")));
        QTRY_COMPARE_WITH_TIMEOUT(store().focusedLaneId(), std::optional<QString>(agentChat), patience);
        QCOMPARE(agents().selectedAgentId(), std::optional<QString>(alice.id));
        QCOMPARE(store().focusSource(), LaneStore::FocusSource::pointer);
        QCOMPARE(store().mode(), LaneStore::AppMode::agent);
    }
};

ORMIVA_TEST_MAIN(AskNoteRowTest)
#include "ask_note_row_test.moc"
