/*
 * Checks that a qv-delegation block in an assistant's answer becomes a card whose text, buttons
 * and started delegation agree with that block. The path is the same throughout: a script gives
 * the engine its answer, a message is sent in a new blank chat, and the lane and answer item go to
 * a QML scene holding either the card alone or a whole chat pane. Expectations are read from the
 * card's model, the QML items and the delegation store. One repository, lane store and delegation
 * store serve the whole run, so chats and delegations made by one test are still there for the
 * next.
 */
#include <QtTest>

#include "chatpane/ChatPane.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegatePrefill.h"
#include "delegation/DelegationStatusChipModel.h"
#include "delegation/DelegationStore.h"
#include "delegation/InlineDelegationCardModel.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/ComposerFixture.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScene.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);
// Milliseconds, so one minute. It bounds waits that depend on the engine or on git work; waits for
// drawing alone use the shorter QTRY default.
constexpr int deadline = 60000;

// Puts prose on both sides of the fence, which cardInTheChatTranscript expects to see drawn above
// and below the card. dump() writes the request as compact JSON on a single line.
QString block(const json& request) {
    return QStringLiteral("I will hand this off.\n```qv-delegation\n") + QString::fromStdString(request.dump()) +
           QStringLiteral("\n```\nThat is all.");
}

// A complete request that differs between tests only in title and worker. json::array() is spelled
// out because an empty brace list would not give an empty array. With start false, the card stays
// at "Brief ready" until Start is clicked.
json greeting(const QString& title, const QString& worker) {
    return {{"title", title.toStdString()},
            {"goal", "Make notes.txt greet the reader by name."},
            {"owned_paths", {"notes.txt"}},
            {"verify", json::array()},
            {"worker", worker.toStdString()},
            {"reviewer", "self"},
            {"max_rounds", 1},
            {"start", false}};
}

// The card alone in a window. The four required properties must be supplied at load, as sceneFor
// does, or the scene fails to load. The extra 20 in the height leaves 10 pixels above and below
// the card.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property string markdown
    required property string itemId
    required property Lane lane
    required property DelegationStore delegations
    width: 560
    height: card.implicitHeight + 20
    color: Theme.surface0

    DropdownHost {
        anchors.fill: parent
        InlineDelegationCard {
            id: card
            objectName: "card"
            x: 10
            y: 10
            width: 540
            markdown: window.markdown
            itemId: window.itemId
            lane: window.lane
            delegations: window.delegations
        }
    }
}
)";

// A chat pane as the main window shows it; its transcript finds the delegation store as the
// application's views do.
const QByteArray kChatScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property ChatPane pane
    width: 1100
    height: 720
    color: Theme.surface0

    DropdownHost {
        anchors.fill: parent
        ThreadView { anchors.fill: parent; pane: window.pane }
    }
}
)";

}  // namespace

// The card a chat's delegation block stands as, over the real stores and a chat whose engine
// is the scripted fixture: each state as the store moves it, what Edit posts, and the controls
// held while the chat's own turn runs.
class InlineDelegationCardTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    // Members are destroyed in reverse order. The delegation store is handed raw pointers into
    // setup_, and the theme one to settings_, so both are declared after what they point to.
    ChatLaneSetup setup_;
    std::unique_ptr<DelegationStore> delegations_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

    // Dereferences the store unchecked, so setup_.open must have run first.
    LaneStore& lanes() { return *setup_.store; }

    // A chat whose engine answered its first message with `answer`; its answer's item.
    std::pair<Lane*, QString> answered(const QString& answer) {
        // The script is in the workspace before the chat exists and its message is sent, so the
        // engine finds its answer waiting.
        writeScript(setup_.core.workspace.path, claudeAnswers({answer}));
        Lane* lane = lanes().newBlankChat(setup_.core.workspace, claude, ApprovalMode::supervised, std::nullopt,
                                          std::nullopt, std::nullopt, false);
        // Failures return a null lane and an empty id, which callers catch with QVERIFY(lane). The
        // QVERIFY macros cannot be used here, because on failure they return without a value.
        if (!lane) return {};
        lane->thread()->setDraft(QStringLiteral("Please hand it off."));
        lane->thread()->send();
        // Both conditions are needed: the thread may still be idle just after send, before the
        // turn begins, and text may appear before the turn ends.
        if (!QTest::qWaitFor(
                [&] {
                    return lane->thread()->status().kind == ThreadState::Status::idle &&
                           !lane->thread()->lastAssistantText().isEmpty();
                },
                deadline))
            return {};
        // Takes the first assistant item, while sceneFor reads the last assistant text. The two
        // describe the same answer as long as the chat holds a single reply.
        for (const ThreadState::Item& item : lane->thread()->items())
            if (item.kind == ThreadState::Item::assistant) return {lane, item.id};
        return {};
    }
    // Gives null when the QML does not load, after logging the reason. The scene gets plain
    // pointers to the lane and the delegation store, so it must be gone before cleanupTestCase
    // drops them.
    std::unique_ptr<QmlScene> sceneFor(Lane* lane, const QString& itemId) {
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(kScene, {{"markdown", lane->thread()->lastAssistantText()},
                                  {"itemId", itemId},
                                  {"lane", QVariant::fromValue(lane)},
                                  {"delegations", QVariant::fromValue(delegations_.get())}})) {
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }
    // Takes one picture per appearance, dark then light, with the appearance and the name in the
    // file name.
    void screenshots(QmlScene& scene, const QString& name) {
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            // The card's height can differ from state to state, so the window is fitted again with
            // the same margin as in the scene.
            scene.window->resize(560, int(scene.find(QStringLiteral("card"))->implicitHeight()) + 20);
            // Waits for the fills to settle after the appearance change, so that the picture does
            // not catch a colour halfway.
            QTRY_VERIFY(QmlScene::fillsSettled(scene.window->contentItem()));
            scene.screenshot(QStringLiteral("inline-delegation-card-") + name + QLatin1Char('-') + appearance);
        }
        // The light picture comes last, so dark is put back for the steps that follow.
        settings_->setAppearance(QStringLiteral("dark"));
    }

private slots:
    // The order matters: the repository and its commit come before setup_.open, and the delegation
    // store attaches to the lane store and client that open provides.
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // With these three names ignored, git does not report the engine's files in the workspace
        // as untracked changes.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\nscript.json\n",
                           QStringLiteral("ignore engine files")));
        QVERIFY(setup_.open(repo_.root()));
        // The engine list is filled some time after opening, and the tests need Claude to be known
        // before they make a chat or start a worker.
        QTRY_VERIFY_WITH_TIMEOUT(!setup_.core.client->engines().isEmpty(), deadline);
        delegations_ = std::make_unique<DelegationStore>(setup_.core.dataDir.path());
        delegations_->attach(setup_.store.get(), setup_.core.client.get());
        // The settings file sits under the fixture's home, so switching the appearance for
        // pictures leaves the user's own settings alone.
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }
    void cleanupTestCase() {
        // The delegation store goes first, because it was attached to the lane store and client of
        // setup_.
        delegations_.reset();
        setup_.close();
    }

    // Brief ready, then Edit posts the block's prefill, Start shows "Starting…" at once and the
    // card becomes the started delegation's, with its status chip and worktree actions.
    void readyStartingStarted() {
        // The title is an image tag. Drawn as rich text it would turn into an image request; the
        // checks on cardTitle below require the literal characters and the plain text format.
        const auto [lane, itemId] =
            answered(block(greeting(QStringLiteral("<img src=http://127.0.0.1:1/x>"), "claude")));
        QVERIFY(lane);
        const std::unique_ptr<QmlScene> scene = sceneFor(lane, itemId);
        QVERIFY(scene);
        auto* card = scene->find(QStringLiteral("card"))->property("model").value<InlineDelegationCardModel*>();
        QVERIFY(card);
        QCOMPARE(card->state(), QStringLiteral("ready"));
        QCOMPARE(scene->find(QStringLiteral("headingStatus"))->property("text").toString(),
                 QStringLiteral("Brief ready"));
        QQuickItem* title = scene->find(QStringLiteral("cardTitle"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("<img src=http://127.0.0.1:1/x>"));
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(card->workerName(), QStringLiteral("Claude Code"));
        // The block says "self", and the card shows an engine's name instead. Chat and worker both
        // use Claude here, so the result is the same whichever of them "self" follows.
        QCOMPARE(card->reviewerName(), QStringLiteral("Claude Code"));
        QCOMPARE(card->roundsText(), QStringLiteral("Up to 1 rounds"));
        QCOMPARE(card->ownedText(), QStringLiteral("notes.txt"));
        QCOMPARE(card->verifyText(), QStringLiteral("No verification commands specified"));
        QVERIFY(card->editEnabled() && card->startEnabled());
        QVERIFY(card->errorText().isEmpty());
        screenshots(*scene, QStringLiteral("ready"));

        // Edit: the block's prefill goes on the bus; the card does not change.
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene->find(QStringLiteral("editButton"))));
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted[0][0].toString(), QStringLiteral("qv.delegate"));
        // The payload carries the whole parsed request, so the separate goal field stays empty.
        // The lane and item ids tie the prefill to the answer it came from.
        const DelegatePrefill prefill = posted[0][1].value<DelegatePrefill>();
        QCOMPARE(prefill.workspace, lane->workspace());
        QVERIFY(prefill.goal.isEmpty());
        QCOMPARE(prefill.sourceLaneId, std::optional(lane->id()));
        QCOMPARE(prefill.sourceItemId, std::optional(itemId));
        // The expected value is parsed from the same answer text, so every compared field of the
        // request has to survive the trip over the bus.
        QCOMPARE(prefill.request, Delegation::Request::parse(lane->thread()->lastAssistantText()));
        QCOMPARE(card->state(), QStringLiteral("ready"));

        // Start: "Starting…" at once, both buttons held, then the delegation's card.
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene->find(QStringLiteral("startButton"))));
        // Compared without waiting: the click is delivered before mouseClick returns, and the
        // state must already have changed by then.
        QCOMPARE(card->state(), QStringLiteral("starting"));
        QCOMPARE(scene->find(QStringLiteral("headingStatus"))->property("text").toString(),
                 QStringLiteral("Starting\u2026"));
        QCOMPARE(scene->find(QStringLiteral("startButton"))->property("text").toString(),
                 QStringLiteral("Starting\u2026"));
        // With both buttons off, a second click cannot start the same block twice or edit it
        // midway.
        QVERIFY(!scene->find(QStringLiteral("startButton"))->isEnabled());
        QVERIFY(!scene->find(QStringLiteral("editButton"))->isEnabled());
        // Must follow the checks above, since it can run the event loop, and the start may
        // complete while it does.
        screenshots(*scene, QStringLiteral("starting"));
        QTRY_COMPARE_WITH_TIMEOUT(card->state(), QStringLiteral("started"), deadline);
        QCOMPARE(card->status().value<Delegation::Status>(), Delegation::Status{Delegation::Status::working});
        QVERIFY(scene->find(QStringLiteral("statusChip"))->isVisible());
        QVERIFY(card->openWorkerEnabled());
        // While the worker is still working, its chat can be opened but there is no review to
        // open.
        QVERIFY(!card->openReviewEnabled());
        QVERIFY(card->worktreeShown());
        // The discard area may appear a little after the state changes, so it is waited for. It is
        // shown while the worker works, but with its button off.
        QTRY_VERIFY(scene->find(QStringLiteral("discardArea")));
        QVERIFY(!scene->find(QStringLiteral("discardArea"))
                     ->findChild<QQuickItem*>(QStringLiteral("destructiveButton"))
                     ->isEnabled());
        screenshots(*scene, QStringLiteral("started"));

        // Open worker chat focuses it.
        QTest::mouseClick(scene->window.get(), Qt::LeftButton, {},
                          QmlScene::centre(scene->find(QStringLiteral("openWorkerButton"))));
        QCOMPARE(lanes().focusedLaneId(), std::optional(card->workerLane()->id()));
    }

    // End to end: the engine answers with a delegation block, the chat's transcript draws the
    // card between the text around it, and Start there makes the delegation from that block.
    void cardInTheChatTranscript() {
        // A title no other test uses: the branch name comes from it, and the tests share one
        // repository.
        const auto [lane, itemId] = answered(block(greeting(QStringLiteral("Greet from the transcript"), "claude")));
        QVERIFY(lane);
        // Locals are destroyed in reverse, so the scene goes first, then the pane it shows, then
        // the agents the pane was given.
        FixtureAgents agents;
        ChatPane pane(*lane, lane->thread(), lanes(), *setup_.core.client, agents, nullptr, nullptr, true);
        TranscriptScene scene;
        QVERIFY2(scene.load(kChatScene, {{"pane", QVariant::fromValue(&pane)}}), qPrintable(scene.error));
        // shownIn looks only inside the row of this answer. Rows are drawn some time after
        // loading, hence the wait.
        QTRY_VERIFY(scene.shownIn(itemId, QStringLiteral("delegationCard")));
        QQuickItem* title = nullptr;
        // The assignment sits in the condition so that the poll that succeeds leaves the item in
        // title.
        QTRY_VERIFY((title = scene.shownIn(itemId, QStringLiteral("cardTitle"))));
        QCOMPARE(title->property("text").toString(), QStringLiteral("Greet from the transcript"));
        // The answer is split at the fence into text, card and text, and the line breaks next to
        // the fence are not part of either text.
        QCOMPARE(scene.shownIn(itemId, QStringLiteral("answerBefore"))->property("text").toString(),
                 QStringLiteral("I will hand this off."));
        QCOMPARE(scene.shownIn(itemId, QStringLiteral("answerAfter"))->property("text").toString(),
                 QStringLiteral("That is all."));
        QCOMPARE(scene.shownIn(itemId, QStringLiteral("headingStatus"))->property("text").toString(),
                 QStringLiteral("Brief ready"));
        QCOMPARE(scene.shownIn(itemId, QStringLiteral("Owned filesLines"))->property("text").toString(),
                 QStringLiteral("notes.txt"));
        scene.screenshot(QStringLiteral("inline-delegation-card-in-transcript-ready"));

        QQuickItem* start = scene.shownIn(itemId, QStringLiteral("startButton"));
        QVERIFY(start && start->isEnabled());
        scene.click(start);
        // Lane, answer item and title together look up the delegation. It appears only after the
        // start has gone through, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(
            delegations_->delegation(lane->id(), itemId, QStringLiteral("Greet from the transcript")), deadline);
        // A copy, so later changes to the store's record do not affect the checks below.
        const Delegation started =
            *delegations_->delegation(lane->id(), itemId, QStringLiteral("Greet from the transcript"));
        QCOMPARE(started.sourceItemId, std::optional(itemId));
        QCOMPARE(started.ownedPaths, QStringList{QStringLiteral("notes.txt")});
        // The block's "self" has been replaced by a concrete engine in the started delegation.
        QCOMPARE(started.reviewerEngine, QStringLiteral("claude"));
        Lane* worker = delegations_->workerLane(started);
        QVERIFY(worker);
        // The title is put in lower case, its spaces become hyphens and "qv/" goes in front.
        QCOMPARE(*worker->branch(), QStringLiteral("qv/greet-from-the-transcript"));
        QVERIFY(QFileInfo(*worker->worktreePath()).isDir());
        // The store can hold the delegation before the transcript has redrawn, so the chip needs
        // its own wait. Start must then be gone, not merely disabled.
        QTRY_VERIFY_WITH_TIMEOUT(scene.shownIn(itemId, QStringLiteral("statusChip")), deadline);
        QVERIFY(scene.shownIn(itemId, QStringLiteral("openWorkerButton")));
        QVERIFY(!scene.shownIn(itemId, QStringLiteral("startButton")));
        scene.screenshot(QStringLiteral("inline-delegation-card-in-transcript-started"));
    }

    // A block that does not read, a request that cannot start from this chat, and a chat whose
    // own turn runs.
    void invalidRefusedAndHeld() {
        // Only the worker key is removed from an otherwise complete request, so its absence alone
        // makes the brief invalid.
        json missingWorker = greeting(QStringLiteral("No worker"), "claude");
        missingWorker.erase("worker");
        const auto [invalidLane, invalidItem] = answered(block(missingWorker));
        QVERIFY(invalidLane);
        {
            // The inner scope closes this scene before the next chat is made.
            const std::unique_ptr<QmlScene> scene = sceneFor(invalidLane, invalidItem);
            QVERIFY(scene);
            QVERIFY(scene->find(QStringLiteral("invalidTitle"))->isVisible());
            QCOMPARE(scene->find(QStringLiteral("invalidTitle"))->property("text").toString(),
                     QStringLiteral("Invalid delegation brief"));
            QVERIFY(scene->find(QStringLiteral("invalidHint"))->isVisible());
            // Both action rows exist in the card but are hidden, so an invalid brief offers
            // neither Edit and Start nor the actions of a started delegation.
            QVERIFY(!scene->find(QStringLiteral("briefActions"))->isVisible());
            QVERIFY(!scene->find(QStringLiteral("startedActions"))->isVisible());
            screenshots(*scene, QStringLiteral("invalid"));
        }

        // This block parses, but names an engine the setup does not have. The card is therefore a
        // normal brief with an error: Edit stays on and only Start is off.
        const auto [lane, itemId] = answered(block(greeting(QStringLiteral("Unknown worker"), "gemini")));
        QVERIFY(lane);
        const std::unique_ptr<QmlScene> scene = sceneFor(lane, itemId);
        QVERIFY(scene);
        auto* card = scene->find(QStringLiteral("card"))->property("model").value<InlineDelegationCardModel*>();
        QCOMPARE(card->errorText(), QStringLiteral("Engine is not installed with chat support: gemini."));
        QVERIFY(scene->find(QStringLiteral("errorText"))->isVisible());
        QVERIFY(card->editEnabled());
        QVERIFY(!card->startEnabled());
        // The display name is known even though the engine is not installed.
        QCOMPARE(card->workerName(), QStringLiteral("Gemini CLI"));
        screenshots(*scene, QStringLiteral("refused"));

        // The chat's own turn runs: Edit and Start wait.
        lane->thread()->setDraft(QStringLiteral("One more thing."));
        lane->thread()->send();
        // Reaching the running state is enough, so no script for a second answer is written.
        QTRY_COMPARE_WITH_TIMEOUT(lane->thread()->status().kind, ThreadState::Status::running, deadline);
        // Checked at once, since the turn may end and release the controls. Start was already off
        // because of the unknown engine, so Edit is the one whose change shows the hold.
        QVERIFY(!card->editEnabled());
        QVERIFY(!scene->find(QStringLiteral("editButton"))->isEnabled());
        QVERIFY(!scene->find(QStringLiteral("startButton"))->isEnabled());
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this source file and not in
// a header.
ORMIVA_TEST_MAIN(InlineDelegationCardTest)
#include "inline_delegation_card_test.moc"
