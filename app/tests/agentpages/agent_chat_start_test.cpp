/*
 * Loads the agent page into a QML window, clicks its buttons by object name and checks the outcome
 * both in the scene and in the lane store. One ChatLaneSetup and one AgentStore serve the whole
 * run, while each test adds its own agent and opens its own scene. The order matters: the engine
 * script, the agent and the server's readiness are set before the click that needs them, and the
 * scene goes before the stores and the client it points to.
 */
#include <QtTest>

#include "agentpages/AgentPageModel.h"
#include "agents/AgentStore.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

using namespace chatlanes;

namespace {

// Required properties have no fallback: the window is not created unless all four are given at
// load, so one added here must be added in openPage too.
const QByteArray kPage = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 1000
    height: 700
    color: Theme.surface0
    required property QtObject agents
    required property string agentId
    required property LaneStore store
    required property CoreClient client

    DropdownHost {
        anchors.fill: parent
        AgentPage {
            objectName: "page"
            anchors.fill: parent
            agentId: window.agentId
            agents: window.agents
            store: window.store
            client: window.client
        }
    }
}
)qml";

const QString failedStart = QStringLiteral("Could not start the agent chat. Check that its engine is available");

}  // namespace

// "New chat" on an agent's page over a lane store attached to a real core client with the
// scripted engines and a stand-in tool server: each way a start fails leaves no chat and shows
// the page's error line; a start that works clears it.
class AgentChatStartTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;
    QTemporaryDir agentsDir_;
    std::unique_ptr<AgentStore> agents_;
    // Declared last so that it is destroyed first: the loaded page is handed plain pointers to the
    // agent store and to objects of setup_.
    std::unique_ptr<QmlScene> scene_;

    void openPage(const Agent& agent, LaneStore& store) {
        scene_ = std::make_unique<QmlScene>();
        QVERIFY2(scene_->load(kPage, {{QStringLiteral("agents"), QVariant::fromValue<QObject*>(agents_.get())},
                                      {QStringLiteral("agentId"), agent.id},
                                      {QStringLiteral("store"), QVariant::fromValue(&store)},
                                      {QStringLiteral("client"), QVariant::fromValue(setup_.core.client.get())}}),
                 qPrintable(scene_->error));
    }
    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(scene_->window->contentItem(), name); }
    // Empty when the line is not shown, so a QTRY_COMPARE on it can keep polling until the page
    // puts the line up.
    QString errorLine() const {
        QQuickItem* line = shown(QStringLiteral("chatError"));
        return line ? line->property("text").toString() : QString();
    }
    // A lane without an agent has no agentId and so matches none. The store is a parameter because
    // one row starts its chat from a store other than setup_'s.
    QList<Lane*> chatsOf(const LaneStore& store, const Agent& agent) const {
        QList<Lane*> chats;
        for (Lane* lane : store.allLanes())
            if (lane->agentId == agent.id) chats.append(lane);
        return chats;
    }

private slots:
    void initTestCase() {
        QVERIFY(setup_.open());
        agents_ = std::make_unique<AgentStore>(agentsDir_.path());
        QTRY_VERIFY_WITH_TIMEOUT(!setup_.core.client->engines().isEmpty(), 30000);
    }
    void cleanupTestCase() {
        scene_.reset();
        setup_.close();
    }
    // Tests change the server's readiness and the client's last error on the shared setup, and a
    // failed check leaves a test early, so the starting state is set here rather than restored at
    // a test's end.
    void init() {
        setup_.server.ready = true;
        setup_.core.client->setLastError(std::nullopt);
        UserDefaults::store(*UserDefaults::standard(), QStringLiteral("qv.kelvaranTools"), true);
    }
    // Runs after a failed test too, where the scene may still be open; the scene goes before the
    // lanes are removed.
    void cleanup() {
        scene_.reset();
        for (Lane* lane : setup_.store->allLanes()) setup_.store->remove(*lane);
    }

    // Each row breaks one condition. An empty lastError means no exact message is expected: the
    // engine row only checks that there is some message, the client row checks none.
    void failuresShowTheErrorLine_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("lastError");
        QTest::newRow("tools cannot start")
            << "tools" << "Ormiva tools could not start: Ormiva MCP listener is not ready.";
        QTest::newRow("engine does not start") << "engine" << "";
        QTest::newRow("lane store without a client") << "client" << "";
    }
    void failuresShowTheErrorLine() {
        QFETCH(QString, failure);
        QFETCH(QString, lastError);
        // Written for each row, so a missing script is not what stops a start.
        writeScript(setup_.core.workspace.path, claudeAnswers({}));
        Agent agent =
            Agent::create(QStringLiteral("Ada"), QString(), QStringLiteral("claude"), std::nullopt, std::nullopt);
        if (failure == QLatin1String("engine")) agent.engine = QStringLiteral("muse");
        agents_->add(agent);
        setup_.server.ready = failure != QLatin1String("tools");
        // Never given a client; only the client row opens the page over it.
        LaneStore unattached(agentsDir_.path(), std::make_unique<NoQuestions>());
        LaneStore& store = failure == QLatin1String("client") ? unattached : *setup_.store;
        openPage(agent, store);

        QmlScene::clickShown(scene_->window.get(), QStringLiteral("newAgentChat"));
        QTRY_COMPARE(errorLine(), failedStart);
        QVERIFY(chatsOf(store, agent).isEmpty());
        QVERIFY(shown(QStringLiteral("agentOverview")));
        if (!lastError.isEmpty()) QCOMPARE(setup_.core.client->lastError(), std::optional<QString>(lastError));
        if (failure == QLatin1String("engine")) QVERIFY(setup_.core.client->lastError());
        // Has to happen before unattached goes out of scope, since the page was given a pointer to
        // it.
        scene_.reset();
        agents_->remove(agent.id);
    }

    // With one of its chats already open, a failing start still shows the error line; the
    // next start that works opens its chat and clears the line.
    void aWorkingStartClearsAnEarlierFailure() {
        writeScript(setup_.core.workspace.path, claudeAnswers({}));
        const Agent agent =
            Agent::create(QStringLiteral("Bo"), QString(), QStringLiteral("claude"), std::nullopt, std::nullopt);
        agents_->add(agent);
        openPage(agent, *setup_.store);
        QmlScene::clickShown(scene_->window.get(), QStringLiteral("newAgentChat"));
        QTRY_VERIFY(shown(QStringLiteral("agentChat")));
        Lane* first = chatsOf(*setup_.store, agent).value(0);
        QVERIFY(first);
        QCOMPARE(first->title(), QStringLiteral("Chat with Bo"));

        setup_.server.ready = false;
        QmlScene::clickShown(scene_->window.get(), QStringLiteral("newAgentChat"));
        QCOMPARE(chatsOf(*setup_.store, agent).size(), 1);
        // The failed start leaves the focus on the chat already open, so the test has to go back
        // to the page before it reads the error line.
        QCOMPARE(setup_.store->focusedLaneId(), std::optional<QString>(first->id()));
        QmlScene::clickShown(scene_->window.get(), QStringLiteral("backToAgent"));
        QTRY_COMPARE(errorLine(), failedStart);

        setup_.server.ready = true;
        QmlScene::clickShown(scene_->window.get(), QStringLiteral("newAgentChat"));
        QTRY_VERIFY(shown(QStringLiteral("agentChat")));
        QCOMPARE(chatsOf(*setup_.store, agent).size(), 2);
        QmlScene::clickShown(scene_->window.get(), QStringLiteral("backToAgent"));
        // The overview is waited for first: while a chat is shown in its place, a missing error
        // line would prove nothing.
        QTRY_VERIFY(shown(QStringLiteral("agentOverview")));
        QVERIFY(!shown(QStringLiteral("chatError")));
        QCOMPARE(QmlScene::findItems(scene_->window->contentItem(), QStringLiteral("agentChatRow")).size(), 2);
    }

    // An agent whose MEMORY.md grew to 200 KB (some 4,000 bullets) still starts its chat: the
    // system prompt is longer than the command line takes in one argument, and reaches the engine
    // whole through a file of its own; the chat answers its first message.
    void anAgentWithALargeMemoryStartsAChat() {
        // Arguments left by an earlier engine would otherwise satisfy the wait for engineArguments
        // below.
        QFile::remove(setup_.core.workspace.path + QStringLiteral("/args.json"));
        writeScript(setup_.core.workspace.path, claudeAnswers({QStringLiteral("Noted.")}));
        const Agent agent =
            Agent::create(QStringLiteral("Mnemo"), QString(), QStringLiteral("claude"), std::nullopt, std::nullopt);
        agents_->add(agent);
        QString memory = QStringLiteral("# Memory for Mnemo\n\n");
        // The heading is 20 characters and a bullet 49 plus the digits of its number, so the loop
        // stops after bullet 3794 at 200,045 characters, well over the 128 KB Linux commonly
        // allows for one argument.
        for (int i = 0; memory.size() < 200 * 1000; ++i)
            memory += QStringLiteral("- Fact %1: the release branch is cut on Thursdays.\n").arg(i);
        QVERIFY(!agents_->setMemory(agent, memory));
        // Without trimmed() the text ends in a line feed, and the last section would be the empty
        // string after it.
        const QString lastFact = memory.trimmed().section(QLatin1Char('\n'), -1);
        openPage(agent, *setup_.store);

        QmlScene::clickShown(scene_->window.get(), QStringLiteral("newAgentChat"));
        QTRY_VERIFY(shown(QStringLiteral("agentChat")));
        QVERIFY(!shown(QStringLiteral("chatError")));
        Lane* chat = chatsOf(*setup_.store, agent).value(0);
        QVERIFY(chat);
        QTRY_VERIFY_WITH_TIMEOUT(!engineArguments(setup_.core.workspace.path).isEmpty(), 30000);
        const QString promptFile =
            argumentAfter(engineArguments(setup_.core.workspace.path), QStringLiteral("--append-system-prompt-file"));
        QVERIFY(!promptFile.isEmpty());
        QFile file(promptFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString prompt = QString::fromUtf8(file.readAll());
        // The agent's part follows what every chat is told (the engines it may delegate to).
        QVERIFY2(prompt.contains(QStringLiteral("\nYou are \"Mnemo\", a named agent in Ormiva.")),
                 qPrintable(prompt.left(400)));
        // The last bullet right before the closing tag shows that the end of the memory was not
        // cut off.
        QVERIFY(prompt.contains(lastFact + QStringLiteral("\n</memory>")));

        chat->thread()->setDraft(QStringLiteral("What do you remember?"));
        chat->thread()->send();
        // The turn is waited for first, since the error check could also pass before any turn had
        // run.
        QTRY_COMPARE_WITH_TIMEOUT(chat->thread()->turnCount(), 1, 30000);
        QVERIFY(!chat->thread()->lastTurnError());
        scene_.reset();
        agents_->remove(agent.id);
    }
};

ORMIVA_TEST_MAIN(AgentChatStartTest)
#include "agent_chat_start_test.moc"
