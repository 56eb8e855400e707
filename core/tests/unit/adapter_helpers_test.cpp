#include <gtest/gtest.h>

#include <string>

#include "adapters/adapter_support.hpp"
#include "adapters/stderr_tail.hpp"
#include "adapters/thread_adapter.hpp"
#include "error/core_error.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;

ToolCall call_with(std::string id, ToolCallStatus status) {
    ToolCall call;
    call.id = std::move(id);
    call.status = status;
    return call;
}

BoundedMap<ToolCall> tool_calls() { return BoundedMap<ToolCall>(256, completed_call); }

TEST(BoundedMap, KeepsEveryUnfinishedValueBeyondItsCapacity) {
    auto map = tool_calls();
    for (int i = 0; i < 257; ++i) map.insert("call" + std::to_string(i), call_with("c", ToolCallStatus::InProgress));
    EXPECT_EQ(map.size(), 257u);
}

TEST(BoundedMap, EvictsTheOldestFinishedValue) {
    auto map = tool_calls();
    for (int i = 0; i < 256; ++i) map.insert("call" + std::to_string(i), call_with("c", ToolCallStatus::InProgress));
    map.find("call7")->status = ToolCallStatus::Failed;
    map.find("call9")->status = ToolCallStatus::Completed;
    map.insert("call256", call_with("c", ToolCallStatus::Pending));
    EXPECT_EQ(map.size(), 256u);
    EXPECT_FALSE(map.contains("call7"));
    EXPECT_TRUE(map.contains("call9"));
    EXPECT_EQ(map.order().back(), "call256");
}

TEST(BoundedMap, ReplacingAKeyKeepsItsPlace) {
    BoundedMap<int> map(2, [](const int&) { return true; });
    map.insert("a", 1);
    map.insert("b", 2);
    map.insert("a", 3);
    EXPECT_EQ(*map.find("a"), 3);
    map.insert("c", 4);  // every value is done: the oldest key, "a", goes
    EXPECT_FALSE(map.contains("a"));
    EXPECT_EQ(map.order(), (std::deque<std::string>{"b", "c"}));
}

TEST(BoundedMap, RetainCompletedAndRemove) {
    auto map = tool_calls();
    map.insert("a", call_with("a", ToolCallStatus::Completed));
    map.insert("b", call_with("b", ToolCallStatus::InProgress));
    map.insert("c", call_with("c", ToolCallStatus::Cancelled));
    map.retain_completed();
    EXPECT_EQ(map.order(), (std::deque<std::string>{"a", "c"}));
    EXPECT_EQ(map.remove("a")->id, "a");
    EXPECT_FALSE(map.remove("a"));
    EXPECT_EQ(map.order(), (std::deque<std::string>{"c"}));
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_TRUE(map.order().empty());
}

TEST(StderrTail, RedactsLinesThatMayHoldSecrets) {
    struct Case {
        const char* line;
        bool redacted;
    };
    const Case cases[] = {
        {"curl -H 'Authorization: Bearer abc'", true},
        {"export PATH=/usr/bin", false},
        {"using key sk-proj-123", true},
        {"GH: ghp_abcdef", true},
        {"found github_pat_11AB", true},
        {"Set-Cookie: x", true},
        {"MY_API-KEY=1", true},
        {"the Password prompt", true},
        {"loaded credentials.json", true},
        {"bearer", false},
        {"task-runner ready", true},  // markers match anywhere in the line
    };
    for (const auto& c : cases) {
        StderrTail tail;
        std::string shown = tail.push(c.line);
        EXPECT_EQ(shown == kRedactedDiagnostic, c.redacted) << c.line;
        if (!c.redacted) EXPECT_EQ(shown, c.line);
    }
}

TEST(StderrTail, RedactsAPrivateKeyBlockThroughItsClosingLine) {
    StderrTail tail;
    const char* lines[] = {"before", "-----BEGIN OPENSSH PRIVATE KEY-----", "b3BlbnNzaC1rZXktdjEAAAAA",
                           "-----END OPENSSH PRIVATE KEY-----", "after"};
    for (const char* line : lines) tail.push(line);
    EXPECT_EQ(tail.text(), "before\n" + std::string(kRedactedDiagnostic) + "\n" + std::string(kRedactedDiagnostic) +
                               "\n" + std::string(kRedactedDiagnostic) + "\nafter");
    StderrTail one_line;
    EXPECT_EQ(one_line.push("-----BEGIN RSA PRIVATE KEY----- abc -----END RSA PRIVATE KEY-----"), kRedactedDiagnostic);
    EXPECT_EQ(one_line.push("next"), "next");
}

TEST(StderrTail, RemovesControlCharactersAndKeeps512Characters) {
    StderrTail tail;
    std::string line = "\a" + std::string(600, 'x') + "\n";
    EXPECT_EQ(tail.push(line), std::string(512, 'x'));
    EXPECT_EQ(tail.push("a\tb\x7F"
                        "c\xC2\x85"
                        "d\xC3\xA9\r"),
              "a\tbcd\xC3\xA9");
    // Characters, not bytes: 600 two-byte letters keep 512 of them.
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(tail.push(accents).size(), 1024u);
}

TEST(StderrTail, StripsTerminalEscapesOfColouredLogLines) {
    StderrTail tail;
    EXPECT_EQ(tail.push("\x1b[2m2026-12-14T16:02:11.482Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mcodex_core::client\x1b[0m: "
                        "stream disconnected"),
              "2026-12-14T16:02:11.482Z ERROR codex_core::client: stream disconnected");
    EXPECT_EQ(tail.push("\x1b]0;title\x07plain"), "plain");
    EXPECT_EQ(tail.text(), "2026-12-14T16:02:11.482Z ERROR codex_core::client: stream disconnected\nplain");
}

TEST(StderrTail, KeepsTheLast40Lines) {
    StderrTail tail;
    EXPECT_EQ(tail.text(), "");
    for (int i = 1; i <= 41; ++i) tail.push("line " + std::to_string(i));
    std::string text = tail.text();
    EXPECT_TRUE(text.starts_with("line 2\n"));
    EXPECT_TRUE(text.ends_with("\nline 41"));
    tail.push("");
    EXPECT_TRUE(tail.text().ends_with("line 41\n"));
}

TEST(Details, ShortDetailCollapsesWhiteSpaceAndCutsCharacters) {
    EXPECT_EQ(short_detail("  ls   -la\n /tmp "), "ls -la /tmp");
    EXPECT_EQ(short_detail(" \t\n\xE2\x80\x83"), std::nullopt);
    EXPECT_EQ(short_detail("a\xE3\x80\x80"
                           "b"),
              "a b");  // ideographic space
    std::string long_text;
    for (int i = 0; i < 130; ++i) long_text += "\xC3\xA9";
    auto cut = short_detail(long_text);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 240u);
}

TEST(Details, ArgumentDetailPrefersKnownKeys) {
    struct Case {
        Json arguments;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {Json{{"path", "/tmp/a"}, {"query", "find  me"}}, "find me"},
        {Json{{"query", "  "}, {"b", "two"}, {"a", "one"}}, "one"},
        {Json{{"q", 3}, {"z", "zed"}}, "zed"},
        {Json{{"n", 1}}, std::nullopt},
        {Json("{\"path\": \"/tmp/a\"}"), "/tmp/a"},
        {Json("just words"), "just words"},
        {Json(42), std::nullopt},
        {Json::array({"x"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(argument_detail(c.arguments), c.detail) << c.arguments.dump();
}

TEST(Details, ClipDiffCutsAt200000Characters) {
    std::string exact(200000, 'a');
    EXPECT_EQ(clip_diff(exact), exact);
    std::string longer;
    for (int i = 0; i < 200001; ++i) longer += "\xC3\xA9";
    std::string clipped = clip_diff(longer);
    EXPECT_EQ(clipped, longer.substr(0, 400000) + "\n[Diff preview truncated after 200000 characters]");
}

TEST(Details, CompletedCall) {
    EXPECT_FALSE(completed_call(call_with("a", ToolCallStatus::Pending)));
    EXPECT_FALSE(completed_call(call_with("a", ToolCallStatus::InProgress)));
    EXPECT_TRUE(completed_call(call_with("a", ToolCallStatus::Completed)));
    EXPECT_TRUE(completed_call(call_with("a", ToolCallStatus::Failed)));
    EXPECT_TRUE(completed_call(call_with("a", ToolCallStatus::Cancelled)));
}

TEST(McpEndpoint, SplitsOnlyTheApplicationsOwnEndpoints) {
    const std::string token(64, 'a');
    const std::string mixed = "0123456789abcdefABCDEF" + std::string(42, 'f');
    struct Case {
        std::string endpoint;
        std::string url;
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000/mcp?token=" + token, "http://127.0.0.1:4000/mcp", "Bearer " + token},
        {"http://127.0.0.1:1/mcp?token=" + mixed, "http://127.0.0.1:1/mcp", "Bearer " + mixed},
        {"http://127.0.0.1:4000/mcp?token=" + token.substr(1), "http://127.0.0.1:4000/mcp?token=" + token.substr(1),
         std::nullopt},
        {"http://127.0.0.1:4000/mcp?token=" + token.substr(1) + "g",
         "http://127.0.0.1:4000/mcp?token=" + token.substr(1) + "g", std::nullopt},
        {"http://localhost:4000/mcp?token=" + token, "http://localhost:4000/mcp?token=" + token, std::nullopt},
        {"https://127.0.0.1:4000/mcp?token=" + token, "https://127.0.0.1:4000/mcp?token=" + token, std::nullopt},
        {"http://127.0.0.1:4000/sse", "http://127.0.0.1:4000/sse", std::nullopt},
    };
    for (const auto& c : cases) {
        McpEndpoint split = http_mcp_endpoint(c.endpoint);
        EXPECT_EQ(split.url, c.url) << c.endpoint;
        EXPECT_EQ(split.authorization, c.authorization) << c.endpoint;
    }
}

TEST(ThreadAdapter, DefaultSetModelRefuses) {
    struct Minimal : ThreadAdapter {
        AdapterCapabilities capabilities() const override { return {}; }
        void prompt(const std::string&, const std::vector<std::string>&, bool) override {}
        void interrupt() override {}
        void set_approval_mode(ApprovalMode) override {}
        void decide(const std::string&, ApprovalDecision) override {}
        void close() override {}
        std::optional<std::string> resume_id() const override { return std::nullopt; }
    } adapter;
    try {
        adapter.set_model("opus");
        FAIL() << "set_model succeeded";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.to_string(), "invalid: This engine does not advertise live model selection");
    }
}

}  // namespace
}  // namespace kelvaran
