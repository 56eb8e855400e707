#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include "agents/AskJournal.h"
#include "agents/AskNoteText.h"
#include "agents/AskService.h"
#include "chatpane/TranscriptRows.h"
#include "coreclient/CoreClient.h"
#include "foundation/HomePath.h"
#include "foundation/UserDefaults.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "support/ChatLaneSupport.h"
#include "support/ManualClock.h"
#include "support/MemoryAgents.h"
#include "support/RaisedToasts.h"
#include "support/TestRegistry.h"
#include "support/TranscriptScripts.h"

using namespace TranscriptScripts;
using State = AskNote::State;

namespace {

constexpr int patience = 60000;

// The engine's lines for one turn that answers the prompt with `texts`, each an assistant item
// of its own (a tool call stands between two), then waits.
QJsonArray answering(const QStringList& texts) {
    QJsonArray steps{greeting(), awaitLines(2)};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            const QString tool = QStringLiteral("toolu_%1").arg(i);
            steps.append(toolUse(tool, QStringLiteral("Read"), {{QStringLiteral("file_path"), QStringLiteral("x")}}));
            steps.append(toolResult(tool, QStringLiteral("read")));
        }
        steps.append(answer(texts[i]));
    }
    steps.append(turnEnd());
    steps.append(awaitEnd());
    return steps;
}

// A turn that ends as failed, with the engine's own text.
QJsonArray failing(const QString& text) {
    return {greeting(), awaitLines(2),
            out({{QStringLiteral("type"), QStringLiteral("result")},
                 {QStringLiteral("subtype"), QStringLiteral("error_during_execution")},
                 {QStringLiteral("is_error"), true},
                 {QStringLiteral("result"), text}}),
            awaitEnd()};
}

// The engine takes the prompt and then works without answering until its input ends.
QJsonArray silent() { return {greeting(), awaitLines(2), awaitEnd()}; }

void writeScript(const QString& folder, const QJsonArray& steps) {
    QFile file(folder + QStringLiteral("/script.json"));
    if (!file.open(QIODevice::WriteOnly)) qFatal("no script");
    file.write(QJsonDocument(steps).toJson(QJsonDocument::Compact));
}

Agent agentNamed(const QString& name, const QString& engine = QStringLiteral("claude")) {
    Agent agent = Agent::create(name, QStringLiteral("Knows the release plan."), engine, std::nullopt, std::nullopt);
    agent.face = Agent::Face::initials;
    return agent;
}

// What one asker received: each completion, in order.
struct Replies {
    QList<AgentQuestions::Reply> got;
    std::function<void(AgentQuestions::Reply)> completion() {
        return [this](AgentQuestions::Reply reply) { got.append(reply); };
    }
};

}  // namespace

// The question service over a real core, lane store and scripted engine: questions put by a
// mention or by an engine become agent chats of their own, whose first finished turn is the
// answer; every way a question ends reaches its note, its journal and its asker once.
class AskServiceTest : public QObject {
    Q_OBJECT

    CoreChatFixture core_;
    TestMCPServer server_;
    ManualClock clock_;
    MemoryAgents agents_;
    std::unique_ptr<LaneStore> store_;
    Agent alice_;

    AskService& asks() { return store_->asks(); }

    // A chat lane whose engine is not running: the asking chat.
    Lane& askingChat(const QString& title = QStringLiteral("Plan the release")) {
        ThreadConfig config;
        config.workspaceId = core_.workspace.id;
        config.engine = Engine(Engine::claudeCode);
        config.cwd = core_.workspace.path;
        auto state = std::make_shared<ThreadState>(config, core_.workspace);
        state->appendItem(ThreadState::Item::make(ThreadState::Item::user, QStringLiteral("u1"), QStringLiteral("Hi")));
        state->appendItem(
            ThreadState::Item::make(ThreadState::Item::assistant, QStringLiteral("a1"), QStringLiteral("Hello")));
        auto lane =
            std::make_unique<Lane>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), core_.workspace, state,
                                   Engine(Engine::claudeCode), core_.workspace.path, std::nullopt, std::nullopt, title);
        Lane& made = *lane;
        store_->add(std::move(lane));
        return made;
    }

    const AskService::Record& recordOf(const QString& id) {
        static const AskService::Record none;
        for (const AskService::Record& record : asks().records())
            if (record.id == id) return record;
        return none;
    }

    Lane* agentChat(const QString& id) {
        const std::optional<QString> chatId = recordOf(id).note.chatId;
        return chatId ? store_->lane(*chatId) : nullptr;
    }

    // Alice asked from a new chat, then from the chat answering that, three levels deep: the
    // questions' ids, outermost first (fewer when one did not start asking), and the deepest chat.
    QStringList chainOfThree(Lane*& deepest) {
        deepest = &askingChat();
        QStringList chain;
        for (int level = 1; level <= 3; ++level) {
            const std::optional<QString> id = asks().ask(
                alice_.id, QStringLiteral("Level %1?").arg(level), *deepest, std::nullopt, {}, [] { return true; },
                [](AgentQuestions::Reply) {});
            if (!id || recordOf(*id).note.state != State::asking || !agentChat(*id)) break;
            deepest = agentChat(*id);
            chain.append(*id);
        }
        return chain;
    }

    // The journal on disk once every write asked is done.
    QByteArray journal() {
        if (store_) asks().flushJournal();
        QFile file(core_.dataDir.filePath(QStringLiteral("asks.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void openStore() {
        store_ = std::make_unique<LaneStore>(core_.dataDir.path(),
                                             std::make_unique<AskService>(core_.dataDir.path(), clock_));
        store_->attach(core_.client.get());
        asks().attach(&agents_, store_.get(), core_.client.get());
    }

    void removeAll() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

private slots:
    void initTestCase() {
        QVERIFY(core_.open());
        core_.client->setMCPServer(&server_);
        QTRY_VERIFY_WITH_TIMEOUT(!core_.client->engines().isEmpty(), patience);
    }

    void init() {
        QFile::remove(core_.dataDir.filePath(QStringLiteral("asks.json")));
        QFile::remove(core_.workspace.path + QStringLiteral("/received.log"));
        alice_ = agentNamed(QStringLiteral("Alice Brown"));
        agents_.list = {alice_};
        agents_.setPaused(false);
        server_.ready = true;
        openStore();
    }

    void cleanup() {
        removeAll();
        store_.reset();
        QCOMPARE(clock_.repeatingCount(), 0);
    }

    void cleanupTestCase() { core_.close(); }

    // "@Alice Brown …" typed in a chat: the message and a note under it; the agent chat starts
    // unfocused, titled "Ask: …", with the prompt as its first message; its two answers joined
    // become the note's answer.
    void aMentionIsAnsweredInAnAgentChatOfItsOwn() {
        writeScript(core_.workspace.path, answering({QStringLiteral("Ship on Friday."), QStringLiteral("After QA.")}));
        Lane& chat = askingChat();
        store_->focus(chat, LaneStore::FocusSource::pointer);
        const QString message = QStringLiteral("@alice brown when do we ship?\npassword: hunter2");
        chat.thread()->setAttachments({core_.workspace.path + QStringLiteral("/notes.txt")});
        QVERIFY(asks().sendMention(message, chat));
        QCOMPARE(chat.thread()->draft(), QString());
        QVERIFY(chat.thread()->attachments().isEmpty());

        QCOMPARE(asks().records().size(), 1);
        const QString id = asks().records().first().id;
        QVERIFY(id.startsWith(QLatin1String("ask-")));
        QCOMPARE(recordOf(id).afterItemCount, 2);
        Lane* agentLane = agentChat(id);
        QVERIFY(agentLane);
        QCOMPARE(agentLane->title(), QStringLiteral("Ask: @alice brown when do we ship? password: hunter2"));
        QVERIFY(agentLane->titleLocked());
        QCOMPARE(agentLane->agentId, std::optional<QString>(alice_.id));
        QCOMPARE(store_->focusedLaneId(), std::optional<QString>(chat.id()));
        QCOMPARE(agentLane->thread()->mode(), chat.thread()->mode());

        QTRY_COMPARE_WITH_TIMEOUT(recordOf(id).note.state, State::answered, patience);
        QCOMPARE(recordOf(id).note.answer, QStringLiteral("Ship on Friday.\n\nAfter QA."));
        QCOMPARE(transcriptShape(*chat.thread()),
                 (QStringList{QStringLiteral("user:Hi"), QStringLiteral("assistant:Hello"),
                              QStringLiteral("user:") + message,
                              QStringLiteral("note:AB Alice Brown answered\n\nShip on Friday.\n\nAfter QA.")}));
        QCOMPARE(chat.thread()->askNotes().value(id).state, State::answered);
        // The engine got the prompt: the context and the question, the password masked.
        const QString received = receivedLines(core_.workspace.path);
        QVERIFY(received.contains(QStringLiteral("User: Hi\\n\\nAssistant: Hello\\n\\n## Question\\n\\n@alice brown "
                                                 "when do we ship?\\n[redacted]")));
        QVERIFY(!received.contains(QStringLiteral("hunter2")));
        QVERIFY(received.contains(QStringLiteral("notes.txt")));
        QVERIFY(journal().contains(R"("state":"answered")"));
        QCOMPARE(clock_.repeatingCount(), 0);
        // Answered, the agent chat keeps no engine running, as an idle chat's is stopped; the chat
        // stays, to be opened and continued.
        QTRY_COMPARE_WITH_TIMEOUT(agentLane->thread()->process().kind, ThreadState::ProcessState::dormant, patience);
        QCOMPARE(store_->lane(agentLane->id()), agentLane);
    }

    // An engine's question (no message of the user's) shows only a note; the asker gets the
    // answer once, cut to 12,000 characters, while the note keeps all of it.
    void anEnginesQuestionGetsTheAnswerOnce() {
        // Words: one long run of a letter reads as a credential and is masked.
        const QString longAnswer = QStringLiteral("word ").repeated(2400) + QLatin1Char('w');
        writeScript(core_.workspace.path, answering({longAnswer}));
        Lane& chat = askingChat();
        Replies replies;
        const std::optional<QString> id = asks().ask(
            alice_.id, QStringLiteral("Status?"), chat, std::nullopt, {}, [] { return true; }, replies.completion());
        QVERIFY(id);
        QTRY_COMPARE_WITH_TIMEOUT(replies.got.size(), 1, patience);
        QCOMPARE(replies.got.first().failed, false);
        QCOMPARE(replies.got.first().text, longAnswer.left(12000));
        QCOMPARE(recordOf(*id).note.answer, longAnswer);
        QCOMPARE(transcriptShape(*chat.thread()).size(), 3);
        QVERIFY(transcriptShape(*chat.thread()).last().startsWith(QLatin1String("note:AB Alice Brown answered")));
        clock_.advance(std::chrono::seconds(1));
        QCOMPARE(replies.got.size(), 1);
    }

    // Refusals before a record exists leave no note; the asker is told at once.
    void refusalsBeforeARecord_data() {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<bool>("stillValid");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << "Zed" << true << "Agent not found.";
        QTest::newRow("ambiguous") << "bob" << true << "Ambiguous agent name; use an id.";
        QTest::newRow("an id beats a name") << "BOB" << true << "";
        QTest::newRow("asker gone") << "Alice Brown" << false << "The calling chat is no longer available.";
    }

    void refusalsBeforeARecord() {
        QFETCH(QString, agent);
        QFETCH(bool, stillValid);
        QFETCH(QString, text);
        Agent bob = agentNamed(QStringLiteral("Bob"));
        Agent upper = agentNamed(QStringLiteral("BOB"));
        upper.id = QStringLiteral("bob-id");
        // An agent whose id is another's name.
        Agent byId = agentNamed(QStringLiteral("Carol"));
        byId.id = QStringLiteral("BOB");
        byId.grants.canBeAsked = false;
        agents_.list << bob << upper << byId;
        Lane& chat = askingChat();
        Replies replies;
        const std::optional<QString> id = asks().ask(
            agent, QStringLiteral("Why?"), chat, std::nullopt, {}, [stillValid] { return stillValid; },
            replies.completion());
        if (text.isEmpty()) {
            // Carol was found by her id, and refuses.
            QVERIFY(id);
            QCOMPARE(replies.got.first().text, QStringLiteral("Agent Carol does not accept questions from this chat"));
            return;
        }
        QVERIFY(!id);
        QCOMPARE(replies.got.size(), 1);
        QCOMPARE(replies.got.first().text, text);
        QVERIFY(replies.got.first().failed);
        QVERIFY(asks().records().isEmpty());
        QCOMPARE(transcriptShape(*chat.thread()).size(), 2);
    }

    // Every way a question ends before or after its agent chat starts, one row each: the note's
    // state and text, which the asker receives once as a failure.
    void endings_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("text");
        const QString chatGone = QStringLiteral("The calling chat is no longer available.");
        QTest::newRow("grants refuse") << "grants" << State::failed
                                       << "Agent Alice Brown does not accept questions from this chat";
        QTest::newRow("24,001 characters")
            << "long" << State::failed << "Question must contain 1\u201324,000 characters.";
        QTest::newRow("only white space")
            << "blank" << State::failed << "Question must contain 1\u201324,000 characters.";
        QTest::newRow("queued: asking chat gone") << "sourceGoneQueued" << State::cancelled << chatGone;
        QTest::newRow("queued: agent deleted") << "agentDeleted" << State::failed << "Agent no longer exists.";
        QTest::newRow("queued: grants now refuse")
            << "grantsLater" << State::failed << "Agent Alice Brown does not accept questions from this chat";
        QTest::newRow("no chat engine") << "noEngine" << State::failed << "Agent engine is unavailable: muse";
        QTest::newRow("agent chat cannot start") << "noStart" << State::failed << "Could not start the agent chat.";
        QTest::newRow("started: asking chat gone") << "sourceGone" << State::cancelled << chatGone;
        QTest::newRow("agent chat closed") << "agentClosed" << State::failed << "The agent chat was closed.";
        QTest::newRow("agent chat restarted")
            << "restarted" << State::failed << "The agent chat was restarted before answering.";
        QTest::newRow("turn error") << "turnError" << State::failed << "Engine broke";
        QTest::newRow("no answer") << "noAnswer" << State::failed << "Agent completed without an answer.";
        QTest::newRow("300 seconds") << "timeout" << State::failed << "Agent question timed out after 5 minutes.";
        QTest::newRow("engine exited") << "exited" << State::failed << "Agent exited before answering.";
        QTest::newRow("cancelled from the note") << "cancel" << State::cancelled << "Question cancelled";
    }

    void endings() {
        QFETCH(QString, ending);
        QFETCH(State, state);
        QFETCH(QString, text);
        const bool queued = ending == QLatin1String("sourceGoneQueued") || ending == QLatin1String("agentDeleted") ||
                            ending == QLatin1String("grantsLater");
        writeScript(core_.workspace.path, ending == QLatin1String("turnError") ? failing(QStringLiteral("Engine broke"))
                                          : ending == QLatin1String("noAnswer") ? answering({QStringLiteral("  ")})
                                          : ending == QLatin1String("exited")
                                              ? QJsonArray{greeting(), awaitLines(2), exitWith(3)}
                                              : silent());
        if (ending == QLatin1String("grants")) agents_.list.first().grants.askers.agents = QStringList{"X"};
        if (ending == QLatin1String("noEngine")) agents_.list.first().engine = QStringLiteral("muse");
        if (ending == QLatin1String("noStart")) server_.ready = false;
        if (queued) agents_.setPaused(true);
        Lane& chat = askingChat();
        QString question = QStringLiteral("Why?");
        if (ending == QLatin1String("long")) question = QString(24001, QLatin1Char('q'));
        if (ending == QLatin1String("blank")) question = QStringLiteral(" \n\t ");
        Replies replies;
        const std::optional<QString> id =
            asks().ask(alice_.name, question, chat, std::nullopt, {}, [] { return true; }, replies.completion());
        QVERIFY(id);
        if (queued) {
            QCOMPARE(recordOf(*id).note.state, State::paused);
            QVERIFY(!agentChat(*id));
        }

        if (ending == QLatin1String("sourceGoneQueued") || ending == QLatin1String("sourceGone")) {
            if (ending == QLatin1String("sourceGone")) QTRY_VERIFY_WITH_TIMEOUT(agentChat(*id), patience);
            // Taken out without the removal notice: only the poll finds it gone.
            const std::unique_ptr<Lane> taken = store_->take(chat.id());
            clock_.advance(std::chrono::milliseconds(250));
        }
        if (ending == QLatin1String("agentDeleted")) agents_.list.clear();
        if (ending == QLatin1String("grantsLater")) agents_.list.first().grants.canBeAsked = false;
        if (queued && ending != QLatin1String("sourceGoneQueued")) agents_.setPaused(false);
        if (ending == QLatin1String("agentClosed") || ending == QLatin1String("restarted") ||
            ending == QLatin1String("timeout") || ending == QLatin1String("cancel")) {
            QTRY_VERIFY_WITH_TIMEOUT(agentChat(*id) && !receivedLines(core_.workspace.path).isEmpty() &&
                                         receivedLines(core_.workspace.path).count(QLatin1Char('\n')) >= 2,
                                     patience);
            Lane& agentLane = *agentChat(*id);
            if (ending == QLatin1String("agentClosed")) {
                store_->remove(agentLane);
                clock_.advance(std::chrono::milliseconds(250));
            }
            if (ending == QLatin1String("restarted")) {
                const QString before = agentLane.thread()->id();
                store_->restartThread(agentLane, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
                QTRY_VERIFY_WITH_TIMEOUT(agentLane.thread()->id() != before, patience);
                clock_.advance(std::chrono::milliseconds(250));
            }
            if (ending == QLatin1String("timeout")) {
                clock_.advance(std::chrono::seconds(299));
                QVERIFY(recordOf(*id).note.active());
                clock_.advance(std::chrono::seconds(1));
            }
            if (ending == QLatin1String("cancel")) asks().cancel(*id);
            if (ending == QLatin1String("timeout") || ending == QLatin1String("cancel"))
                QTRY_VERIFY_WITH_TIMEOUT(receivedLines(core_.workspace.path).contains(QLatin1String("interrupt")),
                                         patience);
        }
        // The poll runs until the question ends; the engines' events arrive meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                clock_.advance(std::chrono::milliseconds(250));
                return !recordOf(*id).note.active();
            }(),
            patience);
        QCOMPARE(recordOf(*id).note.state, state);
        QCOMPARE(recordOf(*id).note.answer, text);
        QCOMPARE(replies.got.size(), 1);
        QCOMPARE(replies.got.first().text, text);
        QVERIFY(replies.got.first().failed);
        QVERIFY(journal().contains(QByteArray("\"state\":\"") + AskNoteText::stateName(state).toUtf8() + '"'));
        QCOMPARE(clock_.repeatingCount(), 0);
        QVERIFY(!asks().hasRequest(*id));
        // The agent chat stays whatever the outcome.
        if (ending == QLatin1String("cancel") || ending == QLatin1String("timeout")) QVERIFY(agentChat(*id));
        // Nothing more reaches the asker.
        clock_.advance(std::chrono::seconds(1));
        QCOMPARE(replies.got.size(), 1);
    }

    // A question of exactly 24,000 characters is accepted.
    void aQuestionOf24000CharactersIsAsked() {
        writeScript(core_.workspace.path, silent());
        Lane& chat = askingChat();
        const QString question =
            QString(24000, QLatin1Char('e')).replace(QLatin1String("e"), QStringLiteral("e\u0301"));
        const std::optional<QString> id =
            asks().ask(alice_.id, question, chat, std::nullopt, {}, [] { return true; }, [](AgentQuestions::Reply) {});
        QVERIFY(id);
        QCOMPARE(recordOf(*id).note.state, State::asking);
        QVERIFY(agentChat(*id));
        asks().cancel(*id);
    }

    // Agents that consult each other go at most three questions deep: the chat answering the third
    // question of a chain is refused another at once, with no note and no chat, while a chat
    // outside the chain still asks, and once the chain's questions end its chats may ask again.
    void aChainOfQuestionsStopsAtThreeDeep() {
        writeScript(core_.workspace.path, silent());
        Lane* asking = nullptr;
        const QStringList chain = chainOfThree(asking);
        QCOMPARE(chain.size(), 3);
        const qsizetype records = asks().records().size();
        const qsizetype lanes = store_->allLanes().size();
        Replies refused;
        QVERIFY(!asks().ask(
            alice_.id, QStringLiteral("Level 4?"), *asking, std::nullopt, {}, [] { return true; },
            refused.completion()));
        QCOMPARE(refused.got.size(), 1);
        QVERIFY(refused.got.first().failed);
        QVERIFY2(refused.got.first().text.contains(QStringLiteral("chain of 3 questions")),
                 qPrintable(refused.got.first().text));
        QCOMPARE(asks().records().size(), records);
        QCOMPARE(store_->allLanes().size(), lanes);

        // The chat one level up is answering two deep, and may still ask.
        Lane& second = *agentChat(chain[1]);
        const std::optional<QString> sideways = asks().ask(
            alice_.id, QStringLiteral("Aside?"), second, std::nullopt, {}, [] { return true; },
            [](AgentQuestions::Reply) {});
        QVERIFY(sideways);
        QCOMPARE(recordOf(*sideways).note.state, State::asking);
        asks().cancel(*sideways);

        for (const QString& id : chain) asks().cancel(id);
        const std::optional<QString> later = asks().ask(
            alice_.id, QStringLiteral("Again?"), *asking, std::nullopt, {}, [] { return true; },
            [](AgentQuestions::Reply) {});
        QVERIFY(later);
        asks().cancel(*later);
    }

    // A mention typed in the chat answering the third question of a chain is refused as the
    // engine's would be, but the user's message stays in the chat with a failed note under it.
    void aMentionRefusedForDepthKeepsTheUsersText() {
        writeScript(core_.workspace.path, silent());
        Lane* asking = nullptr;
        const QStringList chain = chainOfThree(asking);
        QCOMPARE(chain.size(), 3);
        const qsizetype lanes = store_->allLanes().size();
        const QString message = QStringLiteral("@Alice Brown what did QA say?");
        asking->thread()->setDraft(message);
        QVERIFY(asks().sendMention(message, *asking));
        const AskService::Record& refused = asks().records().last();
        QCOMPARE(refused.userMessage, std::optional<QString>(message));
        QCOMPARE(refused.note.state, State::failed);
        QVERIFY2(refused.note.answer.contains(QStringLiteral("chain of 3 questions")), qPrintable(refused.note.answer));
        QVERIFY(!refused.note.chatId);
        QCOMPARE(store_->allLanes().size(), lanes);
        const QStringList shape = transcriptShape(*asking->thread());
        QVERIFY2(shape.contains(QStringLiteral("user:") + message), qPrintable(shape.join(QLatin1Char('|'))));
        QVERIFY2(shape.last().startsWith(QStringLiteral("note:Could not ask AB Alice Brown\n\nThis chat is answering")),
                 qPrintable(shape.last()));
        for (const QString& id : chain) asks().cancel(id);
    }

    // One message must not start engines by the dozen: a chat has at most three questions open at
    // once; the fourth is refused with a clear tool error (a typed one keeps its message), and
    // once one has ended the chat may ask again.
    void theFourthParallelQuestionIsRefused() {
        writeScript(core_.workspace.path, silent());
        Lane& chat = askingChat();
        QStringList open;
        for (int i = 1; i <= 3; ++i) {
            const std::optional<QString> id = asks().ask(
                alice_.id, QStringLiteral("Part %1?").arg(i), chat, std::nullopt, {}, [] { return true; },
                [](AgentQuestions::Reply) {});
            QVERIFY(id);
            QCOMPARE(recordOf(*id).note.state, State::asking);
            open.append(*id);
        }
        const qsizetype records = asks().records().size();
        const qsizetype lanes = store_->allLanes().size();
        Replies refused;
        QVERIFY(!asks().ask(
            alice_.id, QStringLiteral("Part 4?"), chat, std::nullopt, {}, [] { return true; }, refused.completion()));
        QCOMPARE(refused.got.size(), 1);
        QVERIFY(refused.got.first().failed);
        QVERIFY2(refused.got.first().text.contains(QStringLiteral("3 questions to agents open")),
                 qPrintable(refused.got.first().text));
        QCOMPARE(asks().records().size(), records);
        QCOMPARE(store_->allLanes().size(), lanes);

        const QString message = QStringLiteral("@Alice Brown and part 4?");
        QVERIFY(asks().sendMention(message, chat));
        QCOMPARE(asks().records().last().note.state, State::failed);
        QVERIFY(transcriptShape(*chat.thread()).contains(QStringLiteral("user:") + message));
        QCOMPARE(store_->allLanes().size(), lanes);

        // Another chat is not held back by this one's questions.
        Lane& other = askingChat(QStringLiteral("Other work"));
        const std::optional<QString> elsewhere = asks().ask(
            alice_.id, QStringLiteral("Elsewhere?"), other, std::nullopt, {}, [] { return true; },
            [](AgentQuestions::Reply) {});
        QVERIFY(elsewhere);
        QCOMPARE(recordOf(*elsewhere).note.state, State::asking);
        asks().cancel(*elsewhere);

        asks().cancel(open.takeFirst());
        const std::optional<QString> again = asks().ask(
            alice_.id, QStringLiteral("Part 4 now?"), chat, std::nullopt, {}, [] { return true; },
            [](AgentQuestions::Reply) {});
        QVERIFY(again);
        QCOMPARE(recordOf(*again).note.state, State::asking);
        open.append(*again);
        for (const QString& id : std::as_const(open)) asks().cancel(id);
    }

    // While agents are paused, questions wait with "Paused · Asking" and no chat; unpausing
    // starts every one in the order asked, each in a chat of its own.
    void pausedQuestionsStartInOrderWhenResumed() {
        writeScript(core_.workspace.path, silent());
        agents_.setPaused(true);
        Lane& chat = askingChat();
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown first?"), chat));
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown second?"), chat));
        const QString first = asks().records()[0].id;
        const QString second = asks().records()[1].id;
        QCOMPARE(transcriptShape(*chat.thread()).mid(2),
                 (QStringList{QStringLiteral("user:@Alice Brown first?"),
                              QStringLiteral("note:Paused \u00B7 Asking AB Alice Brown\u2026"),
                              QStringLiteral("user:@Alice Brown second?"),
                              QStringLiteral("note:Paused \u00B7 Asking AB Alice Brown\u2026")}));
        clock_.advance(std::chrono::minutes(10));
        QVERIFY(!agentChat(first));
        agents_.setPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(agentChat(first) && agentChat(second), patience);
        QVERIFY(agentChat(first) != agentChat(second));
        QVERIFY(agentChat(first)->createdAt <= agentChat(second)->createdAt);
        QCOMPARE(recordOf(first).note.state, State::asking);
        asks().cancel(first);
        asks().cancel(second);
    }

    // An engine's question to an agent at home in another folder runs there with no more access
    // than the default mode; a typed mention keeps the asking chat's mode.
    void anEnginesQuestionNeverWidensAccess() {
        QTemporaryDir home;
        const std::optional<WorkspaceInfo> other = openWorkspaceNow(*core_.client, home.path());
        QVERIFY(other);
        writeScript(home.path(), silent());
        agents_.list.first().homePath = home.path();
        const std::unique_ptr<QSettings> defaults = UserDefaults::standard();
        UserDefaults::store(*defaults, QStringLiteral("qv.defaultMode"), QStringLiteral("acceptEdits"));
        Lane& chat = askingChat();
        chat.thread()->setMode(ApprovalMode::fullAccess);
        const std::optional<QString> fromEngine = asks().ask(
            alice_.id, QStringLiteral("Why?"), chat, std::nullopt, {}, [] { return true; },
            [](AgentQuestions::Reply) {});
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown why?"), chat));
        const QString typed = asks().records().last().id;
        QVERIFY(agentChat(*fromEngine) && agentChat(typed));
        QCOMPARE(agentChat(*fromEngine)->workspace().id, other->id);
        QCOMPARE(agentChat(*fromEngine)->thread()->mode(), ApprovalMode::acceptEdits);
        QCOMPARE(agentChat(typed)->thread()->mode(), ApprovalMode::fullAccess);
        asks().cancel(*fromEngine);
        asks().cancel(typed);
        UserDefaults::store(*defaults, QStringLiteral("qv.defaultMode"), QVariant());
    }

    // Removing the asking chat cancels its running questions and drops all its records from the
    // journal; the agent chats stay.
    void removingTheAskingChatDropsItsRecords() {
        writeScript(core_.workspace.path, silent());
        Lane& chat = askingChat();
        Lane& other = askingChat(QStringLiteral("Other"));
        Replies replies;
        const std::optional<QString> id = asks().ask(
            alice_.id, QStringLiteral("Why?"), chat, std::nullopt, {}, [] { return true; }, replies.completion());
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown kept?"), other));
        QVERIFY2(recordOf(*id).note.chatId, qPrintable(recordOf(*id).note.answer));
        const QString agentLaneId = *recordOf(*id).note.chatId;
        store_->remove(chat);
        QCOMPARE(replies.got.size(), 1);
        QCOMPARE(replies.got.first().text, QStringLiteral("Question cancelled"));
        QCOMPARE(asks().records().size(), 1);
        QCOMPARE(asks().records().first().sourceId, other.id());
        QVERIFY(!journal().contains(id->toUtf8()));
        QVERIFY(store_->lane(agentLaneId));
        asks().cancel(asks().records().first().id);
    }

    // After a restart the asking chat's transcript comes back from the core's history, without
    // the items of its questions: each question and its note stand again after the same counted
    // items, and the question still going then is cancelled.
    void notesComeBackAfterARestart() {
        QTemporaryDir home;
        QVERIFY(openWorkspaceNow(*core_.client, home.path()));
        writeScript(home.path(), answering({QStringLiteral("Friday.")}));
        agents_.list.first().homePath = home.path();
        chatlanes::writeScript(core_.workspace.path,
                               chatlanes::claudeAnswers({QStringLiteral("Hello."), QStringLiteral("Later.")}));
        Lane* chat = store_->newBlankChat(core_.workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                          std::nullopt, std::nullopt, std::nullopt, true);
        QVERIFY(chat);
        const QString chatId = chat->id();
        chat->thread()->setDraft(QStringLiteral("Hi"));
        chat->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(chat->thread()->turnCount(), 1, patience);
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown when?"), *chat));
        const QString answered = asks().records().last().id;
        QTRY_COMPARE_WITH_TIMEOUT(recordOf(answered).note.state, State::answered, patience);
        agents_.setPaused(true);
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown and then?"), *chat));
        chat->thread()->setDraft(QStringLiteral("More"));
        chat->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(chat->thread()->turnCount(), 2, patience);
        const QStringList before = transcriptShape(*chat->thread());
        QCOMPARE(before, (QStringList{QStringLiteral("user:Hi"), QStringLiteral("assistant:Hello."),
                                      QStringLiteral("user:@Alice Brown when?"),
                                      QStringLiteral("note:AB Alice Brown answered\n\nFriday."),
                                      QStringLiteral("user:@Alice Brown and then?"),
                                      QStringLiteral("note:Paused \u00B7 Asking AB Alice Brown\u2026"),
                                      QStringLiteral("user:More"), QStringLiteral("assistant:Later.")}));
        store_->saveNow();

        // Quit and start again on the same data.
        store_.reset();
        core_.client.reset();
        core_.client = std::make_unique<CoreClient>(core_.dataDir.path());
        core_.client->setMCPServer(&server_);
        QTRY_VERIFY_WITH_TIMEOUT(!core_.client->engines().isEmpty(), patience);
        openStore();
        store_->restore({});
        QTRY_VERIFY_WITH_TIMEOUT(!store_->restoring() && store_->lane(chatId), patience);
        Lane* back = store_->lane(chatId);
        // Shown: its stored history is read, and the notes stand among it.
        TranscriptRows shown;
        shown.setState(back->thread().get());
        QStringList after = before;
        after[5] = QStringLiteral("note:Ask cancelled \u00B7 AB Alice Brown\n\nOrmiva closed before this question "
                                  "finished. Send the question again to retry.");
        QTRY_COMPARE_WITH_TIMEOUT(transcriptShape(*back->thread()), after, patience);
        QCOMPARE(asks().records().size(), 2);
        QVERIFY(!asks().hasRequest(asks().records().last().id));
        QCOMPARE(clock_.repeatingCount(), 0);
        agents_.setPaused(false);
    }

    // A burst of questions, each a refused one (a record and a journal write, no agent chat): the
    // journal is written off the main thread, yet holds every record in order once the writes are
    // done, at quit in the middle of the burst, and when the service goes.
    void aBurstOfQuestionsIsJournaledInOrder() {
        constexpr int burst = 400;
        const QString path = core_.dataDir.filePath(QStringLiteral("asks.json"));
        const auto onDisk = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? AskJournal::decode(file.readAll()) : QList<AskRecord>();
        };
        agents_.list.first().grants.canBeAsked = false;
        Lane& chat = askingChat();
        const auto askSome = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                asks().ask(
                    alice_.id, QStringLiteral("Question %1?").arg(i), chat,
                    QStringLiteral("@Alice Brown question %1?").arg(i), {}, [] { return true; },
                    [](AgentQuestions::Reply) {});
        };

        askSome(0, burst / 2);
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QList<AskRecord> half = onDisk();
        QCOMPARE(half.size(), burst / 2);
        QCOMPARE(half, asks().records());

        askSome(burst / 2, burst);
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), asks().records(), patience);
        askSome(burst, burst + 10);
        const QList<AskRecord> all = asks().records();
        QCOMPARE(all.size(), burst + 10);
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(all[i].userMessage, QStringLiteral("@Alice Brown question %1?").arg(i));
        store_.reset();
        QCOMPARE(onDisk(), all);
        openStore();
    }

    // A journal that cannot be written (a folder stands at its path): the failure reaches the user
    // as a toast of its own, not as an engine's error, and the records in memory stay.
    void aFailedJournalWriteIsReported() {
        const QString path = core_.dataDir.filePath(QStringLiteral("asks.json"));
        QVERIFY(QDir().mkpath(path));
        core_.client->setLastError(std::nullopt);
        RaisedToasts toasts;
        agents_.list.first().grants.canBeAsked = false;
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown hi"), askingChat()));
        QTRY_VERIFY_WITH_TIMEOUT(!toasts.raised.isEmpty(), patience);
        QCOMPARE(toasts.raised.first().title, QStringLiteral("Could not save ask notes"));
        QCOMPARE(toasts.raised.first().kind, ToastCenter::Toast::Kind::error);
        QCOMPARE(core_.client->lastError(), std::nullopt);
        QCOMPARE(asks().records().size(), 1);
        QVERIFY(QDir(path).removeRecursively());
    }

    // A journal that cannot be read is rejected whole: a toast names the file and why (a state
    // that is none of the five; arrays nested 120,000 deep, which the reader never builds), and
    // the file is kept aside before the first write.
    void anUnreadableJournalIsKeptAside_data() {
        QTest::addColumn<QByteArray>("unreadable");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown state")
            << QByteArray(R"([{"id":"ask-1","sourceId":"L1","afterItemCount":0,"note":{"agent":{"id":"A1",)"
                          R"("name":"Ann","brief":"","engine":"claude","color":1,"createdAt":1},"state":"waiting",)"
                          R"("answer":""}}])")
            << QStringLiteral("\"state\" is not a question's state");
        QTest::newRow("nested 120,000 deep") << QByteArray(120000, '[') + QByteArray(120000, ']')
                                             << QStringLiteral("The file nests deeper than 64 levels");
    }
    void anUnreadableJournalIsKeptAside() {
        QFETCH(QByteArray, unreadable);
        QFETCH(QString, reason);
        store_.reset();
        const QString path = core_.dataDir.filePath(QStringLiteral("asks.json"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(unreadable);
        }
        core_.client->setLastError(std::nullopt);
        RaisedToasts toasts;
        openStore();
        QVERIFY(asks().records().isEmpty());
        QCOMPARE(toasts.raised.size(), 1);
        QCOMPARE(toasts.raised.first().title, QStringLiteral("Could not restore ask notes"));
        QCOMPARE(toasts.raised.first().body,
                 QDir::toNativeSeparators(homeRelativePath(path)) + QStringLiteral(": ") + reason);
        QCOMPARE(core_.client->lastError(), std::nullopt);
        QCOMPARE(journal(), unreadable);

        Lane& chat = askingChat();
        agents_.list.first().grants.canBeAsked = false;
        QVERIFY(asks().sendMention(QStringLiteral("@Alice Brown hi"), chat));
        const QStringList aside = QDir(core_.dataDir.path()).entryList({QStringLiteral("asks.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(core_.dataDir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), unreadable);
        QVERIFY(journal().contains(R"("state":"failed")"));
        kept.remove();
    }
};

ORMIVA_TEST_MAIN(AskServiceTest)
#include "ask_service_test.moc"
