/*
 * Plays one scripted turn for three engine protocols through the core client and checks the rows
 * and group summaries made from the tool calls that come back. A script is built as JSON, put into
 * a ScriptedFolder, and `prompted` starts a thread in that folder and sends one prompt. The test
 * then waits until the thread counts one turn, picks the tool calls out of its items and compares
 * them with expected rows. The three tests share one core, opened before the first and closed
 * after the last, and close their own thread when done. Script texts and expected rows depend on
 * each other, so change them together.
 */
#include <QtTest>
#include <nlohmann/json.hpp>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "support/ChatTestSupport.h"
#include "support/TestRegistry.h"
#include "transcript/ToolPresentation.h"
#include "transcript/ToolResultPresentation.h"
#include "transcript/TranscriptBuilder.h"

namespace {

using json = nlohmann::json;

// The message is dumped to a string first, so a script step holds JSON as text inside JSON, with
// the whole message as the value of "out".
json out(const json& line) { return {{"out", line.dump()}}; }
json notify(const char* method, const json& params) { return out({{"method", method}, {"params", params}}); }
json acpUpdate(const json& update) { return {{"update", update}}; }

// One Claude turn of tool calls: the stream-json messages of its tool uses and their results.
json claudeScript() {
    // The id is what pairs a tool use with its result: `use("c2", ...)` is answered by
    // `result("c2", ...)` through `tool_use_id`.
    auto use = [](const char* id, const char* name, const json& input) {
        return out(
            {{"type", "assistant"},
             {"message",
              {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}});
    };
    auto result = [](const char* id, const char* text) {
        return out({{"type", "user"},
                    {"message",
                     {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text}}})}}}});
    };
    // c5 and c6 get no result before the turn's closing message, so their calls are still
    // unfinished when the turn ends. The expected rows rely on this: "Searching the web" and
    // "Running a subagent" stand next to rows in the past tense.
    return json::array({
        out({{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}}),
        {{"await", 2}},
        use("c1", "TodoWrite", {{"todos", json::array({{{"content", "a"}}, {{"content", "b"}}, {{"content", "c"}}})}}),
        result("c1", "ok"),
        use("c2", "Read", {{"file_path", "/repo/docs/guide.md"}}),
        result("c2", "# Guide"),
        use("c3", "Bash", {{"command", "npm test"}}),
        result("c3", "passed"),
        use("c4", "Grep", {{"pattern", "alpha"}, {"path", "/repo/lib"}}),
        result("c4", "lib/a.txt:12:alpha beta\nlib/b.txt:40:alpha"),
        use("c5", "WebSearch", {{"query", "release notes"}}),
        use("c6", "Agent", {{"description", "Explore the tests"}}),
        out({{"type", "result"}, {"subtype", "success"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}),
        {{"await_eof", true}},
    });
}

// One Codex app-server turn: a wrapped shell command it asks to run, a file change, a connector tool of the
// app's own MCP server answering with a result envelope, and a web search.
json codexScript() {
    auto item = [](const char* method, const json& item) { return notify(method, {{"item", item}}); };
    // Id x1 appears in the start, in the `itemId` of the approval request and in the completion,
    // which makes them one call. The shell wrapper is there so that the short label and the exact
    // command differ.
    const json command{{"id", "x1"}, {"type", "commandExecution"}, {"command", "/bin/zsh -lc 'cd app && make test'"}};
    json ran = command;
    ran["status"] = "completed";
    // The text has no exit line of its own. The caption "exit 2" expected by the test therefore
    // depends on `exitCode` below.
    ran["aggregatedOutput"] = "built\nfailed";
    ran["exitCode"] = 2;
    // The diff is three lines without a plus or minus sign, and the group summary of this call
    // expects "+3" and no removed part.
    const json change{{"id", "x2"},
                      {"type", "fileChange"},
                      {"status", "completed"},
                      {"changes", json::array({{{"path", "/repo/config.json"}, {"diff", "a\nb\nc\n"}}})}};
    const json tool{{"id", "x3"},
                    {"type", "mcpToolCall"},
                    {"server", "ormiva"},
                    {"tool", "issue_tracker__create_issue"},
                    {"arguments", {{"title", "Crash"}}},
                    {"status", "completed"},
                    {"result", {{"content", json::array({{{"type", "text"}, {"text", "Created #12"}}})}}}};
    const json search{{"id", "x4"}, {"type", "webSearch"}, {"query", "qt 6.4 release"}, {"status", "completed"}};
    // The replies with ids 2 and 3 stand between awaits of rising count, before the turn starts.
    // The approval request uses id 100, apart from those, and comes after its command has started,
    // so the call it names is already known. No await follows it: the completion is sent whether
    // or not an answer arrives.
    return json::array({
        {{"await", 3}},
        out({{"id", 2}, {"result", {{"thread", {{"id", "th-1"}}}}}}),
        {{"await", 4}},
        out({{"id", 3}, {"result", {{"data", json::array()}}}}),
        {{"await", 5}},
        notify("turn/started", {{"turn", {{"id", "turn-1"}}}}),
        item("item/started", command),
        out({{"id", 100}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"itemId", "x1"}}}}),
        item("item/completed", ran),
        item("item/started", change),
        item("item/completed", change),
        item("item/started", tool),
        item("item/completed", tool),
        item("item/started", search),
        item("item/completed", search),
        notify("turn/completed", {{"turn", {{"status", "completed"}}}}),
        {{"await_eof", true}},
    });
}

// One turn of an agent on the Agent Client Protocol: a read, a search with match lines, a
// thinking step, a deletion and an MCP tool of another server.
json acpScript() {
    auto call = [](const char* id, const char* title, const char* kind) {
        return acpUpdate({{"sessionUpdate", "tool_call"},
                          {"toolCallId", id},
                          {"title", title},
                          {"kind", kind},
                          {"status", "pending"}});
    };
    // The text sits two levels deep: an entry of type "content" wraps a block of type "text". An
    // empty text, as for a4, still completes the call.
    auto done = [](const char* id, const char* text) {
        return acpUpdate(
            {{"sessionUpdate", "tool_call_update"},
             {"toolCallId", id},
             {"status", "completed"},
             {"content", json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", text}}}}})}});
    };
    // The titles carry what the rows show: a path for a1 and a4, the search term for a2, a tool
    // name for a3 and a5. The three match lines of a2 give the detail "3 matches". a5 is not
    // completed, which its row does not show, since the label of an MCP tool has no tense.
    const json steps = json::array({
        call("a1", "/repo/src/main.cpp", "read"),
        done("a1", "int main() {}"),
        call("a2", "TODO", "search"),
        done("a2", "src/a.cpp:3:// TODO one\nsrc/b.cpp:9:// TODO two\nsrc/c.cpp:1:// TODO three"),
        call("a3", "plan_next_step", "think"),
        done("a3", "thinking done"),
        call("a4", "/repo/old.txt", "delete"),
        done("a4", ""),
        call("a5", "mcp__notes__add_entry", "other"),
    });
    return {{"prompts", json::array({{{"steps", steps}}})}};
}

// The parts of a row that the tests compare. `command` defaults to false, so an expected entry
// names it just where a shell command was summarised.
struct Shown {
    QString label;
    QString detail;
    QString icon;
    bool command = false;
};

Shown shown(const ToolCall& call, const ToolPresentation::Connectors& connectors) {
    const ToolPresentation::Row row = ToolPresentation::row(call, connectors);
    // A missing detail turns into "-", which keeps it distinct from a detail that is present but
    // empty.
    return {row.label, row.detail.value_or(QStringLiteral("-")), row.icon, row.command};
}

}  // namespace

// Tool calls as the scripted engines of the three protocols report them, through the real
// core, presented as the transcript shows them.
class RecordedToolCallsTest : public QObject {
    Q_OBJECT

    CoreChatFixture core_;

    // Sends one prompt to `engine`, which plays the script of `folder`.
    std::shared_ptr<ThreadState> prompted(Engine engine, const ScriptedFolder& folder) {
        ThreadConfig config;
        config.workspaceId = core_.workspace.id;
        config.engine = std::move(engine);
        config.cwd = folder.path();
        auto state = std::make_shared<ThreadState>(config, core_.workspace);
        // The thread is registered with the client before the prompt is sent, so the client
        // already knows it when the engine starts to answer.
        core_.client->registerThread(state);
        state->setDraft(QStringLiteral("go"));
        state->send();
        return state;
    }

    // Keeps the order of the thread's items and leaves out those that are no tool calls, so index
    // 2 in a test means the third tool call, not the third item.
    static QList<ToolCall> calls(const ThreadState& state) {
        QList<ToolCall> result;
        for (const ThreadState::Item& item : state.items())
            if (item.kind == ThreadState::Item::tool) result.append(item.call);
        return result;
    }

    void compareRows(const QList<ToolCall>& recorded, const QList<Shown>& expected,
                     const ToolPresentation::Connectors& connectors = {}) {
        // The sizes are compared first because the loop indexes `recorded` by the length of
        // `expected`. A failing QCOMPARE returns from this helper alone, not from the test that
        // called it.
        QCOMPARE(recorded.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const Shown row = shown(recorded[i], connectors);
            QCOMPARE(row.label, expected[i].label);
            QCOMPARE(row.detail, expected[i].detail);
            QCOMPARE(row.icon, expected[i].icon);
            QCOMPARE(row.command, expected[i].command);
        }
    }

private slots:
    void initTestCase() {
        // The variables are set before the core opens, so they are in place for the threads that
        // the tests start later.
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        qputenv("QV_ENGINE_BINARY_CURSOR_AGENT", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/acp_agent.mjs"));
        QVERIFY(core_.open());
    }
    void cleanupTestCase() { core_.close(); }

    void claudeStreamJson() {
        ScriptedFolder folder(QByteArray::fromStdString(claudeScript().dump()));
        auto state = prompted(Engine(Engine::claudeCode), folder);
        // The engine's messages arrive while the event loop turns, which this macro does as it
        // polls. The 30,000 ms are a limit, not a delay: it goes on as soon as the count is 1.
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 1, 30000);
        const QList<ToolCall> recorded = calls(*state);
        compareRows(recorded, {
                                  {"Updated the plan (3 items)", "-", "checklist"},
                                  {"Read guide.md", "-", "eye"},
                                  {"npm test", "-", "terminal", true},
                                  {"Searched for alpha in lib", "2 matches", "magnifyingglass"},
                                  {"Searching the web for release notes", "-", "globe"},  // no result came
                                  {"Running a subagent: Explore the tests", "-", "person.crop.circle"},
                              });
        // A mismatch inside `compareRows` does not end this function. Without the return, the
        // indexing below could run past a list that is too short.
        if (QTest::currentTestFailed()) return;
        QCOMPARE(ToolPresentation::row(recorded[2], {}).fullCommand,
                 std::optional<QString>(QStringLiteral("npm test")));
        // A finished turn is told in the past tense.
        const QList<TranscriptBuilder::Row> rows = TranscriptBuilder::rows(*state);
        // The six calls share one row of the transcript, and its id is built from the id of the
        // first call, c1.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].id, QStringLiteral("g-c1"));
        // The second argument says whether the turn is running. With false, even the unanswered c5
        // and c6 are told as done: "searched the web, ran a subagent".
        QCOMPARE(ToolPresentation::group(rows[1].calls, false),
                 QStringLiteral(
                     "Updated the plan, read 1 file, ran 1 command, ran 1 search, searched the web, ran a subagent"));
        // While the turn runs, the calls still going are told as going, the finished ones as done.
        QCOMPARE(
            ToolPresentation::group(rows[1].calls, true),
            QStringLiteral("Updated the plan, reading 1 file, running 1 command, running 1 search, searching the web, "
                           "running a subagent"));
        QVERIFY(core_.client->closeThread(state->id(), std::nullopt));
    }

    void codexAppServer() {
        ScriptedFolder folder(QByteArray::fromStdString(codexScript().dump()));
        auto state = prompted(Engine(Engine::codex), folder);
        // The turn's end clears its approval requests, so the one asked is kept as it arrives.
        std::optional<ApprovalRequest> approval;
        // Connected before the wait below turns the event loop. The first request is copied by
        // value, and later changes leave it alone, including the one that empties the list at the
        // end of the turn.
        QObject::connect(state.get(), &ThreadState::pendingApprovalsChanged, state.get(), [&] {
            if (!approval && !state->pendingApprovals().isEmpty()) approval = state->pendingApprovals().first();
        });
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 1, 30000);
        const QList<ToolCall> recorded = calls(*state);
        // Maps a connector's slug, as it appears in the tool name, to the name shown to the user.
        const ToolPresentation::Connectors connectors{
            {QStringLiteral("issue_tracker"), QStringLiteral("Issue Tracker")}};
        compareRows(recorded,
                    {
                        {"cd app && make test", "-", "terminal", true},
                        {"Edited config.json", "-", "square.and.pencil"},
                        {"Issue Tracker \u00B7 Create issue", "Crash", "point.3.connected.trianglepath.dotted"},
                        {"Searched the web for qt 6.4 release", "-", "globe"},
                    },
                    connectors);
        if (QTest::currentTestFailed()) return;
        // Where the summary is approved, the exact line the engine runs stays beside it.
        QVERIFY(approval);
        QVERIFY(state->pendingApprovals().isEmpty());
        const ToolPresentation::Row asked = ToolPresentation::row(approval->toolCall, {});
        QCOMPARE(asked.label, QStringLiteral("cd app && make test"));
        QVERIFY(asked.command);
        QCOMPARE(asked.fullCommand, std::optional<QString>(QStringLiteral("/bin/zsh -lc 'cd app && make test'")));
        const ToolResultPresentation output(*recorded[0].output, recorded[0].status == ToolCallStatus::failed,
                                            recorded[0].kind, true, true);
        QCOMPARE(output.caption(), std::optional<QString>(QStringLiteral("exit 2")));
        // The result of x3 is an envelope with one text item. Unwrapping leaves just that text,
        // without the JSON around it.
        const ToolResultPresentation envelope(*recorded[2].output, false, recorded[2].kind, true, true);
        QVERIFY(envelope.unwrapped);
        QCOMPARE(envelope.text, QStringLiteral("Created #12"));
        QCOMPARE(ToolPresentation::group({recorded[1]}, false), QStringLiteral("Edited config.json +3"));
        // `group` is given no connectors, so x3 is named from its server and its whole tool part
        // here, unlike in its row above.
        QCOMPARE(ToolPresentation::group(recorded, false),
                 QStringLiteral(
                     "Ran 1 command, edited 1 file, ran Ormiva \u00B7 Issue tracker create issue, searched the web"));
        QVERIFY(core_.client->closeThread(state->id(), std::nullopt));
    }

    void agentClientProtocol() {
        ScriptedFolder folder(QByteArray::fromStdString(acpScript().dump()));
        auto state = prompted(Engine(Engine::cursorAgent), folder);
        QTRY_COMPARE_WITH_TIMEOUT(state->turnCount(), 1, 30000);
        const QList<ToolCall> recorded = calls(*state);
        // Titles are reduced to what a reader needs: paths to their last part, identifiers to
        // words. The output "thinking done" appears nowhere in the row of a3.
        compareRows(recorded, {
                                  {"Read main.cpp", "-", "eye"},
                                  {"Searched for TODO", "3 matches", "magnifyingglass"},
                                  {"Plan next step", "-", "brain"},
                                  {"Deleted old.txt", "-", "trash"},
                                  {"Notes \u00B7 Add entry", "-", "point.3.connected.trianglepath.dotted"},
                              });
        if (QTest::currentTestFailed()) return;
        // Read, search and deletion are three counted parts, and the two named tools are told by
        // name, so nothing is folded into "used N tools".
        QCOMPARE(ToolPresentation::group(recorded, false),
                 QStringLiteral(
                     "Read 1 file, ran 1 search, ran Plan next step, deleted 1 file, ran Notes \u00B7 Add entry"));
        QVERIFY(core_.client->closeThread(state->id(), std::nullopt));
    }
};

ORMIVA_TEST_GUILESS_MAIN(RecordedToolCallsTest)
#include "recorded_tool_calls_test.moc"
