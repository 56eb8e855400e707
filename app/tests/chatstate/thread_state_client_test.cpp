/*
 * Runs chats through a real CoreClient and core, with a script playing the Claude engine. A script
 * is a JSON array whose "out" entries are lines the engine prints and whose "await" entries hold
 * it back until input arrives. One test sends a prompt, follows the whole turn and replays the
 * stored events into a second ThreadState to compare the two; the other checks starts that fail. A
 * chat must be registered with the client before its first send, since that gives it the means to
 * start an engine.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "support/ChatTestSupport.h"
#include "support/TestRegistry.h"

namespace {

// The engine's line is itself JSON but is stored as a string inside the script, so it is encoded
// twice. The compact form keeps it on one line.
QJsonObject out(const QJsonObject& line) {
    return {{QStringLiteral("out"), QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact))}};
}

// The field name varies with the type: reasoning arrives under "thinking" and answers under
// "text".
QJsonObject delta(const char* type, const char* field, const char* text) {
    return out({{QStringLiteral("type"), QStringLiteral("stream_event")},
                {QStringLiteral("event"),
                 QJsonObject{{QStringLiteral("delta"), QJsonObject{{QStringLiteral("type"), QLatin1String(type)},
                                                                   {QLatin1String(field), QLatin1String(text)}}}}}});
}

// One turn of the Claude engine: reasoning, an answer, a file read and the rest of the answer.
QJsonArray conversation() {
    const QJsonObject toolUse{
        {QStringLiteral("type"), QStringLiteral("tool_use")},
        {QStringLiteral("id"), QStringLiteral("toolu_1")},
        {QStringLiteral("name"), QStringLiteral("Read")},
        {QStringLiteral("input"), QJsonObject{{QStringLiteral("file_path"), QStringLiteral("/tmp/a.txt")}}}};
    // "tool_use_id" repeats the id of the call above. That is how the output "hello" finds its
    // tool item.
    const QJsonObject toolResult{{QStringLiteral("type"), QStringLiteral("tool_result")},
                                 {QStringLiteral("tool_use_id"), QStringLiteral("toolu_1")},
                                 {QStringLiteral("content"), QStringLiteral("hello")}};
    // Used for both roles, since a tool's result comes back inside a user message.
    auto message = [](const char* role, const QJsonObject& content) {
        return out({{QStringLiteral("type"), QLatin1String(role)},
                    {QStringLiteral("message"), QJsonObject{{QStringLiteral("content"), QJsonArray{content}}}}});
    };
    // The order is what the test checks: text before and after the tool call has to become two
    // items. The closing "await_eof" keeps the engine alive after its result, so the process still
    // counts as running once the turn is over.
    return {
        out({{QStringLiteral("type"), QStringLiteral("system")},
             {QStringLiteral("subtype"), QStringLiteral("init")},
             {QStringLiteral("session_id"), QStringLiteral("S1")}}),
        QJsonObject{{QStringLiteral("await"), 2}},  // the greeting and the prompt
        delta("thinking_delta", "thinking", "Let me "),
        delta("thinking_delta", "thinking", "look."),
        delta("text_delta", "text", "Reading "),
        delta("text_delta", "text", "the file."),
        message("assistant", toolUse),
        message("user", toolResult),
        delta("text_delta", "text", "It says hello."),
        out({{QStringLiteral("type"), QStringLiteral("result")},
             {QStringLiteral("subtype"), QStringLiteral("success")},
             {QStringLiteral("usage"),
              QJsonObject{{QStringLiteral("input_tokens"), 12}, {QStringLiteral("output_tokens"), 5}}}}),
        QJsonObject{{QStringLiteral("await_eof"), true}},
    };
}

}  // namespace

// Chats registered with a core client on a real core, whose Claude engine is the scripted fixture.
class ThreadStateClientTest : public QObject {
    Q_OBJECT

    CoreChatFixture core_;
    // Kept for the whole run, as each chat's working directory is one of these folders.
    std::vector<std::unique_ptr<ScriptedFolder>> folders_;

    // By default the chat uses the fixture's workspace and has no persist key. A test passes a key
    // to read the history back later, or a foreign workspace id to make the start fail.
    std::shared_ptr<ThreadState> chat(const QJsonArray& script, std::optional<QString> persistKey = {},
                                      std::optional<QString> workspaceId = {}) {
        auto& folder = folders_.emplace_back(std::make_unique<ScriptedFolder>(QJsonDocument(script).toJson()));
        ThreadConfig config;
        config.workspaceId = workspaceId.value_or(core_.workspace.id);
        config.engine = Engine(Engine::claudeCode);
        config.cwd = folder->path();
        config.persistKey = std::move(persistKey);
        return std::make_shared<ThreadState>(config, core_.workspace);
    }

private slots:
    // One core serves both tests, so each test closes the threads it registered.
    void initTestCase() { QVERIFY(core_.open()); }
    void cleanupTestCase() { core_.close(); }

    // A send to a chat whose engine does not run starts it first; what was typed while it
    // started stays in the draft. The stored transcript, replayed, gives the same items.
    void sendStartsTheEngineAndReplayRebuildsTheChat() {
        auto state = chat(conversation(), QStringLiteral("LANE-R"));
        core_.client->registerThread(state);
        state->setDraft(QStringLiteral("What is in a.txt?"));
        state->send();
        QVERIFY(state->sending());
        state->send();  // a second send while the engine starts is refused
        // The prompt enters the transcript only once the engine has started, so until then the
        // list is empty.
        QVERIFY(state->items().isEmpty());
        state->setDraft(QStringLiteral("typed meanwhile"));
        state->setAttachments({QStringLiteral("/tmp/later.txt")});

        // The turn count rises when the result arrives, so everything checked below has settled by
        // then.
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 1, 30000);
        QVERIFY(!state->sending());
        QCOMPARE(state->process().kind, ThreadState::ProcessState::running);
        QCOMPARE(state->status().kind, ThreadState::Status::idle);
        QCOMPARE(state->draft(), QStringLiteral("typed meanwhile"));
        QCOMPARE(state->attachments(), QStringList{QStringLiteral("/tmp/later.txt")});
        const QStringList live = transcriptShape(*state);
        // Neighbouring deltas of one kind join: "Let me " and "look." make a single thought. The
        // tool call ends the first answer, so the later text opens an item of its own.
        QCOMPARE(live, (QStringList{QStringLiteral("user:What is in a.txt?"), QStringLiteral("thought:Let me look."),
                                    QStringLiteral("assistant:Reading the file."), QStringLiteral("tool:toolu_1"),
                                    QStringLiteral("assistant:It says hello.")}));
        QVERIFY(state->delivery().isEmpty());  // echoed, then its turn ended cleanly
        // The script puts no pause into the reasoning, yet the chat must report at least one
        // second for it.
        QVERIFY(state->lastThoughtSeconds().value_or(0) >= 1);
        QCOMPARE(state->items()[3].call.status, ToolCallStatus::completed);
        QCOMPARE(state->items()[3].call.output, std::optional<QString>(QStringLiteral("hello")));
        QCOMPARE(state->lastUsage(), std::optional<Usage>(Usage{12, 5}));

        // The second argument of apply marks an event as replayed. Items, tool output and usage
        // are rebuilt from it, but no delivery entries are made and the turn count stays 0.
        ThreadState replayed(state->config(), core_.workspace);
        for (const ThreadEvent& event : core_.client->core()->threadHistory(QStringLiteral("LANE-R")))
            replayed.apply(event, true);
        QCOMPARE(transcriptShape(replayed), live);
        QCOMPARE(replayed.items()[3].call, state->items()[3].call);
        QVERIFY(replayed.delivery().isEmpty());
        QCOMPARE(replayed.turnCount(), 0);
        QCOMPARE(replayed.lastUsage(), std::optional<Usage>(Usage{12, 5}));
        QVERIFY(core_.client->closeThread(state->id(), QStringLiteral("LANE-R")));
    }

    // An engine that cannot start: the draft stays and nothing enters the transcript.
    void failedStartKeepsTheDraft() {
        // The core does not know this workspace id, so the start fails and the empty script is
        // never needed.
        auto state = chat({}, std::nullopt, QStringLiteral("no-such-workspace"));
        core_.client->registerThread(state);
        state->setDraft(QStringLiteral("hello"));
        state->send();
        QTRY_VERIFY(!state->sending());
        QCOMPARE(state->lastTurnError(),
                 std::optional<QString>(
                     QStringLiteral("Could not start the chat engine. Check the engine connection and try again.")));
        QCOMPARE(state->draft(), QStringLiteral("hello"));
        QVERIFY(state->items().isEmpty());
        // A failed start leaves the chat dormant rather than exited or starting, with the draft
        // still there for another try.
        QCOMPARE(state->process().kind, ThreadState::ProcessState::dormant);
        QVERIFY(core_.client->closeThread(state->id(), std::nullopt));

        // Without the client's hook there is nothing to start the engine with.
        auto unregistered = chat({});
        unregistered->setDraft(QStringLiteral("hello"));
        unregistered->send();
        QTRY_VERIFY(!unregistered->sending());
        // A start that failed and a chat with no way to start one give the user the same message.
        QCOMPARE(unregistered->lastTurnError(), state->lastTurnError());
    }
};

ORMIVA_TEST_GUILESS_MAIN(ThreadStateClientTest)
#include "thread_state_client_test.moc"
