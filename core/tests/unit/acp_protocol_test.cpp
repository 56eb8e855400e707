/*
 * Feeds fixed values and JSON messages to the functions behind an ACP conversation and compares
 * the results, without starting an engine. Most checks run through tables whose EXPECT lines print
 * the failing row and go on to the next; ASSERT is kept for results that later lines build on. The
 * tool call test follows a call's life: values built for a first update serve as the base for
 * later updates and for permission requests. Where wire text is compared, the expected strings
 * list object keys alphabetically, the order in which nlohmann's default object type keeps them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/acp_protocol.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using namespace acp;

// Sets the four fields the expected calls here have in common. Detail, command, output and diffs
// keep their defaults, so a test sets them only where it expects them.
ToolCall call(std::string id, ToolCallKind kind, std::string title, ToolCallStatus status) {
    ToolCall made;
    made.id = std::move(id);
    made.kind = kind;
    made.title = std::move(title);
    made.status = status;
    return made;
}

TEST(AcpProtocol, LaunchLinesPerEngine) {
    using Kind = Engine::Kind;
    // An empty optional means the engine has no ACP launch line, as for Claude Code, Codex, Kimi
    // Code and an engine known only by its own name.
    const std::pair<Engine, std::optional<std::vector<std::string>>> cases[] = {
        {Engine::named(Kind::CursorAgent), std::vector<std::string>{"acp"}},
        {Engine::named(Kind::OpenCode), std::vector<std::string>{"acp"}},
        {Engine::named(Kind::GrokBuild), std::vector<std::string>{"agent", "stdio"}},
        {Engine::named(Kind::Droid), std::vector<std::string>{"exec", "--output-format", "acp"}},
        {Engine::named(Kind::Copilot), std::vector<std::string>{"--acp"}},
        {Engine::named(Kind::GeminiCli), std::vector<std::string>{"--acp"}},
        {Engine::named(Kind::ClaudeCode), std::nullopt},
        {Engine::named(Kind::Codex), std::nullopt},
        {Engine::named(Kind::KimiCode), std::nullopt},
        {Engine::other("my-agent"), std::nullopt},
    };
    for (const auto& [engine, arguments] : cases) EXPECT_EQ(launch_arguments(engine), arguments) << engine.binary;
}

TEST(AcpProtocol, FileAddressesArePercentEncoded) {
    const std::pair<const char*, const char*> cases[] = {
        {"/w/plain-file_1.txt~", "file:///w/plain-file_1.txt~"},
        {"/w/my notes.md", "file:///w/my%20notes.md"},
        {"/w/issue#7/100%.txt", "file:///w/issue%237/100%25.txt"},
        {"/w/a?b&c=d", "file:///w/a%3Fb%26c%3Dd"},
        {"/w/caf\u00e9", "file:///w/caf%C3%A9"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri) << path;

    // Instructions come first as a text block of their own, wrapped in tags. An empty prompt still
    // yields its text block, and the attachment keeps the plain path as its name while only the
    // uri is encoded.
    EXPECT_EQ(wire_text(prompt_blocks("Be brief.", "", {"/w/my notes.md"})),
              R"([{"text":"<instructions>\nBe brief.\n</instructions>","type":"text"},{"text":"","type":"text"},)"
              R"({"name":"/w/my notes.md","type":"resource_link","uri":"file:///w/my%20notes.md"}])");
}

TEST(AcpProtocol, McpServersOnlyWhenTheAgentTakesHttp) {
    // The 64-character token goes in as a query parameter and must come out as a Bearer header,
    // with the query gone from the url. Endpoints without a token get an empty header list.
    const std::string token(64, 'a');
    std::vector<std::string> endpoints = {"http://127.0.0.1:4100/mcp?token=" + token, "http://127.0.0.1:4101/other",
                                          "https://example.invalid/mcp"};
    // Names must differ within one list: the first endpoint takes the bare name, later ones add
    // their index, giving -1 and -2 here.
    EXPECT_EQ(wire_text(mcp_servers(endpoints, true)),
              R"([{"headers":[{"name":"Authorization","value":"Bearer )" + token +
                  R"("}],"name":"ormiva","type":"http","url":"http://127.0.0.1:4100/mcp"},)"
                  R"({"headers":[],"name":"ormiva-1","type":"http","url":"http://127.0.0.1:4101/other"},)"
                  R"({"headers":[],"name":"ormiva-2","type":"http","url":"https://example.invalid/mcp"}])");
    // An agent that takes no HTTP servers still gets an array, an empty one, rather than null.
    EXPECT_EQ(mcp_servers(endpoints, false), Json::array());
}

TEST(AcpProtocol, ToolCallsFromUpdates) {
    ToolCall edit = call("t1", ToolCallKind::Edit, "Edit a.txt", ToolCallStatus::Pending);
    edit.detail = "/w/a.txt";
    // The second diff comes from an update holding nothing but its type: path and new text fall
    // back to empty strings, while the old text stays absent, which is distinct from empty.
    edit.diffs = {{"/w/a.txt", "old", "new"}, {"", std::nullopt, ""}};
    // With no title in the update the title becomes "tool", and with no status the call counts as
    // in progress.
    ToolCall shell = call("t2", ToolCallKind::Execute, "tool", ToolCallStatus::InProgress);
    // The detail has its run of spaces collapsed to one for display; the command below keeps both
    // spaces, exactly as the engine sent it.
    shell.detail = "make check";
    shell.command = "make  check";

    struct Case {
        const char* name;
        Json update;
        ToolCall expected;
    };
    const Case started[] = {
        {"bare call",
         {{"sessionUpdate", "tool_call"}},
         call("", ToolCallKind::Other, "tool", ToolCallStatus::InProgress)},
        {"kind is exact, in_progress is InProgress",
         {{"toolCallId", "x"}, {"kind", "Read"}, {"status", "in_progress"}, {"title", "Look"}},
         call("x", ToolCallKind::Other, "Look", ToolCallStatus::InProgress)},
        {"diffs and detail",
         {{"toolCallId", "t1"},
          {"kind", "edit"},
          {"title", "Edit a.txt"},
          {"status", "pending"},
          {"rawInput", {{"path", "/w/a.txt"}}},
          {"content", Json::array({{{"type", "diff"}, {"path", "/w/a.txt"}, {"oldText", "old"}, {"newText", "new"}},
                                   {{"type", "content"}, {"content", {{"type", "text"}, {"text", "skipped"}}}},
                                   {{"type", "diff"}}})}},
         edit},
        {"a command", {{"toolCallId", "t2"}, {"kind", "execute"}, {"rawInput", {{"command", "make  check"}}}}, shell},
    };
    for (const auto& c : started) EXPECT_EQ(new_tool_call(c.update), c.expected) << c.name;

    ToolCall done = shell;
    done.status = ToolCallStatus::Completed;
    done.output = "line one\nline two";
    // Standard output and standard error are joined by a line feed, and the exit code beside them
    // is left out of the text.
    ToolCall from_raw = edit;
    from_raw.status = ToolCallStatus::Failed;
    from_raw.output = "out\nerr";
    ToolCall unseen = call("z", ToolCallKind::Other, "tool", ToolCallStatus::InProgress);
    ToolCall object_output = unseen;
    // An object with neither stdout nor stderr is shown whole, as JSON indented by two spaces.
    object_output.output = "{\n  \"code\": 1\n}";
    ToolCall number_output = unseen;
    number_output.output = "42";
    // A kind that is not a string turns into Other, whereas a status that is not a string leaves
    // the call in progress. New raw input without a usable member clears the detail but not the
    // command.
    ToolCall renamed = shell;
    renamed.kind = ToolCallKind::Other;
    renamed.title = "Run";
    renamed.detail = std::nullopt;
    // The marker at the front proves which end is cut: of 20000 characters the last 16000 survive,
    // so "head" must be gone, and an ellipsis on a line of its own stands for the missing part.
    std::string long_output(20000, 'x');
    long_output.replace(0, 4, "head");
    ToolCall clipped = unseen;
    clipped.output = "\u2026\n" + std::string(16000, 'x');

    // A null base stands for an update to a call not seen before. Otherwise it points at one of
    // the calls above, which must outlive the table.
    struct UpdateCase {
        const char* name;
        const ToolCall* base;
        Json update;
        ToolCall expected;
    };
    const UpdateCase updated[] = {
        {"text content joined by line feeds",
         &shell,
         {{"status", "completed"},
          {"content", Json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", "line one"}}}},
                                   {{"type", "content"}, {"content", {{"type", "text"}, {"text", "line two"}}}}})}},
         done},
        {"only a diff: raw output's stdout and stderr",
         &edit,
         {{"status", "failed"},
          {"content", Json::array({{{"type", "diff"}, {"path", "/w/a.txt"}, {"oldText", "old"}, {"newText", "new"}}})},
          {"rawOutput", {{"stdout", "out"}, {"stderr", "err"}, {"code", 1}}}},
         [&] {
             // Diffs in an update replace the earlier list instead of adding to it: the base has
             // two, the result only the one sent.
             ToolCall expected = from_raw;
             expected.diffs = {{"/w/a.txt", "old", "new"}};
             return expected;
         }()},
        {"an unseen call", nullptr, {{"toolCallId", "z"}}, unseen},
        {"raw output object without known members", nullptr, {{"rawOutput", {{"code", 1}}}}, object_output},
        {"raw output number", nullptr, {{"rawOutput", 42}}, number_output},
        {"raw output null changes nothing", &done, {{"rawOutput", nullptr}}, done},
        {"kind, title and detail replaced; command kept",
         &shell,
         {{"kind", 5}, {"title", "Run"}, {"rawInput", {{"n", 1}}}, {"status", 3}},
         renamed},
        {"long output clipped", nullptr, {{"rawOutput", long_output}}, clipped},
    };
    // The id "z" shows up only in calls without a base; the others keep their own, such as t2.
    for (const auto& c : updated) EXPECT_EQ(updated_tool_call(c.base, "z", c.update), c.expected) << c.name;

    // A request about a known call keeps that call's kind, title and detail, so the "read" sent
    // here does not override Execute. The status becomes Pending, and the command is not carried
    // over from the base.
    ToolCall asked = shell;
    asked.status = ToolCallStatus::Pending;
    asked.command = std::nullopt;
    EXPECT_EQ(permission_tool_call(&shell, {{"toolCallId", "t2"}, {"kind", "read"}}), asked);
    // Without a known call everything comes from the request itself. Given both a path and a
    // command, the detail takes the path.
    ToolCall fresh = call("q", ToolCallKind::Delete, "rm", ToolCallStatus::Pending);
    fresh.detail = "/w/x";
    fresh.command = "rm /w/x";
    EXPECT_EQ(permission_tool_call(nullptr, {{"toolCallId", "q"},
                                             {"kind", "delete"},
                                             {"title", "rm"},
                                             {"rawInput", {{"command", "rm /w/x"}, {"path", "/w/x"}}}}),
              fresh);

    // An entry without content is skipped, and the order of the others is kept.
    EXPECT_EQ(
        plan_entries({{"entries", Json::array({{{"content", "one"}}, {{"priority", "high"}}, {{"content", "two"}}})}}),
        (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(plan_entries({{"sessionUpdate", "plan"}}).empty());
}

TEST(AcpProtocol, StopReasons) {
    // Unknown strings and values that are not strings count as a normal end of turn.
    const std::pair<Json, StopReason> cases[] = {
        {"refusal", StopReason::Refusal},
        {"max_tokens", StopReason::MaxTokens},
        {"max_turn_requests", StopReason::MaxTokens},
        {"cancelled", StopReason::Cancelled},
        {"end_turn", StopReason::EndTurn},
        {"something_new", StopReason::EndTurn},
        {7, StopReason::EndTurn},
    };
    for (const auto& [value, reason] : cases) EXPECT_EQ(stop_reason_from(&value), reason) << value;
}

TEST(AcpProtocol, PermissionAnswers) {
    using Kind = ToolCallKind;
    // An empty preference means the mode gives no automatic answer for that kind of call.
    struct ModeCase {
        ApprovalMode mode;
        Kind kind;
        std::optional<Preference> preference;
    };
    // AcceptEdits covers Edit and Think but not Execute, Delete or Other. Auto allows even a
    // deletion, though just once, while FullAccess prefers a lasting permission.
    const ModeCase modes[] = {
        {ApprovalMode::Supervised, Kind::Read, std::nullopt},
        {ApprovalMode::AcceptEdits, Kind::Edit, Preference::AllowOnce},
        {ApprovalMode::AcceptEdits, Kind::Think, Preference::AllowOnce},
        {ApprovalMode::AcceptEdits, Kind::Execute, std::nullopt},
        {ApprovalMode::AcceptEdits, Kind::Delete, std::nullopt},
        {ApprovalMode::AcceptEdits, Kind::Other, std::nullopt},
        {ApprovalMode::Auto, Kind::Delete, Preference::AllowOnce},
        {ApprovalMode::FullAccess, Kind::Execute, Preference::AllowAlways},
    };
    for (const auto& c : modes)
        EXPECT_EQ(automatic_preference(c.mode, c.kind), c.preference)
            << static_cast<int>(c.mode) << static_cast<int>(c.kind);

    // The second option's id is a number, so parsing must drop it and keep the other three in
    // order.
    Json options = Json::array({{{"optionId", "a1"}, {"kind", "allow_always"}},
                                {{"optionId", 5}, {"kind", "allow_once"}},
                                {{"optionId", "o1"}, {"kind", "allow_once"}},
                                {{"optionId", "r1"}, {"kind", "reject_always"}}});
    PermissionOptions parsed = permission_options(&options);
    ASSERT_EQ(parsed, (PermissionOptions{{"a1", "allow_always"}, {"o1", "allow_once"}, {"r1", "reject_always"}}));
    // The option's kind decides, not its position: a1 stands first, yet allowing once picks o1.
    EXPECT_EQ(choose_option(parsed, Preference::AllowOnce), "o1");
    EXPECT_EQ(choose_option(parsed, Preference::AllowAlways), "a1");
    EXPECT_EQ(choose_option(parsed, Preference::Reject), "r1");
    // A lasting permission may fall back to a single one, but a rejection never falls back to an
    // allowing option and yields nothing instead.
    EXPECT_EQ(choose_option({{"o1", "allow_once"}}, Preference::AllowAlways), "o1");
    EXPECT_EQ(choose_option({{"o1", "allow_once"}}, Preference::Reject), std::nullopt);

    // The key is the id's JSON text, so the number 7 and the string "7" get different keys and the
    // reverse function restores the type. Text that does not parse as JSON is taken as a string
    // id.
    EXPECT_EQ(approval_key(7), "7");
    EXPECT_EQ(approval_key("p-1"), "\"p-1\"");
    EXPECT_EQ(request_id_from_key("\"p-1\""), Json("p-1"));
    EXPECT_EQ(request_id_from_key("7"), Json(7));
    EXPECT_EQ(request_id_from_key("not json"), Json("not json"));
    // No chosen option is reported to the agent as a cancelled outcome.
    EXPECT_EQ(wire_text(permission_answer("p-1", std::nullopt)),
              R"({"id":"p-1","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})");
}

TEST(AcpProtocol, ModelCatalogs) {
    auto model = [](std::string id, std::string name) {
        return SessionModel{std::move(id), std::move(name), std::nullopt, std::nullopt};
    };
    // The mode selector ahead of the model one must be passed over. Groups are flattened in order,
    // an empty group adds nothing, and the second "a" is dropped with the first name kept, leaving
    // a, b, c.
    Json grouped = {
        {"configOptions",
         Json::array({{{"id", "mode"},
                       {"type", "select"},
                       {"category", "mode"},
                       {"currentValue", "ask"},
                       {"options", Json::array()}},
                      {{"id", "model-choice"},
                       {"type", "select"},
                       {"category", "model"},
                       {"currentValue", "b"},
                       {"options", Json::array({{{"group", "one"},
                                                 {"options", Json::array({{{"value", "a"}, {"name", "A"}},
                                                                          {{"value", "b"}, {"name", "B"}}})}},
                                                {{"group", "two"}, {"options", Json::array()}},
                                                {{"value", "a"}, {"name", "A again"}},
                                                {{"value", "c"}, {"name", "C"}}})}}})}};
    auto catalog = parse_models(grouped);
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->models, (std::vector<SessionModel>{model("a", "A"), model("b", "B"), model("c", "C")}));
    EXPECT_EQ(catalog->current, "b");
    EXPECT_EQ(catalog->config_id, "model-choice");

    // A selector without a category is still recognised by its id, "model".
    Json by_id = {{"configOptions", Json::array({{{"id", "model"},
                                                  {"type", "select"},
                                                  {"currentValue", "x"},
                                                  {"options", Json::array({{{"value", "x"}, {"name", "X"}}})}}})}};
    ASSERT_TRUE(parse_models(by_id));
    EXPECT_EQ(parse_models(by_id)->config_id, "model");

    Json listed = {{"models",
                    {{"availableModels",
                      Json::array({{{"modelId", "m1"}, {"name", "One"}}, {{"modelId", "m2"}, {"name", "Two"}}})},
                     {"currentModelId", "m2"}}}};
    catalog = parse_models(listed);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->models, (std::vector<SessionModel>{model("m1", "One"), model("m2", "Two")}));
    EXPECT_EQ(catalog->current, "m2");
    // A catalog from the plain model list has no config id, which tells it apart from one read
    // from a selector.
    EXPECT_EQ(catalog->config_id, std::nullopt);

    // One flawed part rejects the whole catalog rather than giving a partial one. A broken model
    // selector does so even beside a valid model list, which is not used as a substitute.
    const std::pair<const char*, Json> none[] = {
        {"option without a name",
         {{"configOptions", Json::array({{{"id", "model"},
                                          {"type", "select"},
                                          {"currentValue", "x"},
                                          {"options", Json::array({{{"value", "x"}}})}}})}}},
        {"no current value",
         {{"configOptions",
           Json::array(
               {{{"id", "model"}, {"type", "select"}, {"options", Json::array({{{"value", "x"}, {"name", "X"}}})}}})}}},
        {"selector decides even when models are listed",
         {{"configOptions", Json::array({{{"id", "model"}, {"type", "select"}, {"options", "x"}}})},
          {"models", listed["models"]}}},
        {"model without a name",
         {{"models", {{"availableModels", Json::array({{{"modelId", "m1"}}})}, {"currentModelId", "m1"}}}}},
        {"no current model", {{"models", {{"availableModels", Json::array()}}}}},
        {"nothing", Json::object()},
    };
    for (const auto& [name, value] : none) EXPECT_FALSE(parse_models(value)) << name;

    // A selector for something else does not block the model list; only a model selector takes
    // precedence over it.
    Json without_selector = {
        {"configOptions", Json::array({{{"id", "mode"}, {"type", "select"}, {"category", "mode"}}})},
        {"models", listed["models"]}};
    EXPECT_TRUE(parse_models(without_selector));
}

}  // namespace
}  // namespace kelvaran
