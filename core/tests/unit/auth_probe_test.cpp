#include <gtest/gtest.h>

#include "../support/scratch.hpp"
#include "engines/auth_probe.hpp"
#include "engines/engine_table.hpp"

using namespace kelvaran;
using kelvaran::testing::read_file;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;

namespace {

using Kind = Engine::Kind;
using SignedIn = AuthStatus::SignedIn;
using SignedOut = AuthStatus::SignedOut;
using Unknown = AuthStatus::Unknown;

std::string describe(const AuthStatus& status) {
    if (auto* in = status.get_if<SignedIn>()) return "SignedIn(" + in->detail.value_or("<none>") + ")";
    if (status.is<SignedOut>()) return "SignedOut";
    return "Unknown(" + status.get_if<Unknown>()->reason + ")";
}

// A temporary HOME and a login shell whose PATH leads to the fixture engines. Each fixture
// engine prints the files "stdout" and "stderr" beside it, exits with the code in "code",
// and notes its arguments and standard input.
class AuthProbe : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(dir / "bin");
        env.set("HOME", home().string());
        env.unset("GEMINI_API_KEY");
        for (const auto& row : engine_table) {
            std::string key = "QV_ENGINE_BINARY_";
            for (char c : std::string(row.executable)) key += c == '-' ? '_' : static_cast<char>(std::toupper(c));
            env.unset(key);
        }
        write_script(dir / "login-shell", "printf '%s' '" + (dir / "bin").string() + ":/usr/bin:/bin'");
        env.set("SHELL", (dir / "login-shell").string());
    }

    std::filesystem::path home() const { return dir / "home"; }

    void install(const char* name, const std::string& out, const std::string& err, int code) {
        auto folder = dir / "out" / name;
        write_file(folder / "stdout", out);
        write_file(folder / "stderr", err);
        write_script(dir / "bin" / name, "printf '%s\\n' \"$@\" > '" + (folder / "args").string() + "'\ncat > '" +
                                             (folder / "stdin").string() + "'\ncat '" + (folder / "stdout").string() +
                                             "'\ncat '" + (folder / "stderr").string() + "' >&2\nexit " +
                                             std::to_string(code));
    }

    std::string args_of(const char* name) { return read_file(dir / "out" / name / "args"); }

    TempDir dir;
    ScopedEnvironment env;
};

struct CommandCase {
    const char* name;
    Kind kind;
    std::string out;
    std::string err;
    int code;
    AuthStatus expected;
};

}  // namespace

TEST_F(AuthProbe, CommandProbesReadTheToolsOwnStatus) {
    const CommandCase cases[] = {
        {"claude signed in", Kind::ClaudeCode,
         "Checking…\n{\"loggedIn\": true, \"email\": \" ann@example.com \", \"subscriptionType\": \"max\"}\n", "", 0,
         SignedIn{"ann@example.com \xC2\xB7 max"}},
        {"claude blank email", Kind::ClaudeCode, R"({"loggedIn": true, "email": "  ", "subscriptionType": "max"})", "",
         0, SignedIn{"max"}},
        {"claude no detail", Kind::ClaudeCode, R"({"loggedIn": true})", "", 0, SignedIn{}},
        {"claude exited unsuccessfully", Kind::ClaudeCode, R"({"loggedIn": true, "email": "a"})", "", 1,
         Unknown{"claude auth status reported loggedIn but exited unsuccessfully"}},
        {"claude signed out", Kind::ClaudeCode, R"({"loggedIn": false})", "", 1, SignedOut{}},
        {"claude no field", Kind::ClaudeCode, R"({"loggedIn": "yes"})", "", 0,
         Unknown{"claude auth status JSON has no loggedIn field"}},
        {"claude no JSON", Kind::ClaudeCode, "\n", "\n  error: offline \n", 1,
         Unknown{"claude auth status returned no JSON: error: offline"}},
        {"claude line after the object", Kind::ClaudeCode, "{\"loggedIn\": true}\ndone\n", "", 0,
         Unknown{"claude auth status JSON unreadable: syntax error at line 2, column 1"}},
        {"codex signed in", Kind::Codex, "", "Logged in using ChatGPT\n", 0, SignedIn{"Logged in using ChatGPT"}},
        {"codex not logged in wins", Kind::Codex, "NOT LOGGED IN\n", "", 0, SignedOut{}},
        {"codex logged in but failed", Kind::Codex, "Logged in\n", "", 1,
         Unknown{"codex login status (exit Some(1)): Logged in"}},
        {"codex unexpected", Kind::Codex, "", "error: unexpected argument\n", 2,
         Unknown{"codex login status (exit Some(2)): error: unexpected argument"}},
        {"cursor account", Kind::CursorAgent, "\x1b[32m✓\x1b[0m Logged in as Account-One\r\n", "", 1,
         SignedIn{"Account-One"}},
        {"cursor account at the end", Kind::CursorAgent, "Logged in as", "", 0, SignedIn{}},
        {"cursor signed out", Kind::CursorAgent, "Not authenticated\n", "", 0, SignedOut{}},
        {"cursor logged in", Kind::CursorAgent, "You are logged in\n", "", 0, SignedIn{"You are logged in"}},
        {"cursor unknown", Kind::CursorAgent, "", "", 3, Unknown{"cursor-agent status (exit Some(3)): no output"}},
        {"opencode count", Kind::OpenCode, "Credentials file\n  2 credentials\n", "", 0, SignedIn{"2 credentials"}},
        {"opencode one", Kind::OpenCode, "└ +1 credential\n", "", 0, SignedIn{"1 credential"}},
        {"opencode none", Kind::OpenCode, "0 credentials\n", "", 0, SignedOut{}},
        {"opencode word first", Kind::OpenCode, "credentials: 2\n", "", 0,
         Unknown{"opencode auth list (exit Some(0)): credentials: 2"}},
        {"opencode count too large", Kind::OpenCode, "4294967296 credentials\n", "", 5,
         Unknown{"opencode auth list (exit Some(5)): 4294967296 credentials"}},
        {"droid pass", Kind::Droid,
         R"({"results": [{"id": "other", "status": "fail"}, {"id": "auth.verify", "status": "pass", "detail": " key ok "}]})",
         "", 1, SignedIn{"key ok"}},
        {"droid fail", Kind::Droid, R"({"results": [{"id": "auth.verify", "status": "warn"}]})", "", 0, SignedOut{}},
        {"droid skip", Kind::Droid, R"({"results": [{"id": "auth.verify", "status": "sk\"ip"}]})", "", 0,
         Unknown{R"(droid doctor auth.verify status Some("sk\"ip"))"}},
        {"droid status missing", Kind::Droid, R"({"results": [{"id": "auth.verify"}]})", "", 0,
         Unknown{"droid doctor auth.verify status None"}},
        {"droid no result", Kind::Droid, R"({"results": []})", "", 0,
         Unknown{"droid doctor JSON has no auth.verify result"}},
        {"droid no JSON", Kind::Droid, "", "", 0, Unknown{"droid doctor returned no JSON: no output"}},
    };
    for (const auto& c : cases) {
        std::string name = executable_name(Engine::named(c.kind));
        install(name.c_str(), c.out, c.err, c.code);
        EXPECT_EQ(describe(probe_auth(Engine::named(c.kind))), describe(c.expected)) << c.name;
    }
    EXPECT_EQ(args_of("claude"), "auth\nstatus\n");
    EXPECT_EQ(args_of("codex"), "login\nstatus\n");
    EXPECT_EQ(args_of("cursor-agent"), "status\n");
    EXPECT_EQ(args_of("opencode"), "auth\nlist\n");
    EXPECT_EQ(args_of("droid"), "doctor\n--auth\n--json\n--timeout\n5000\n");
    EXPECT_EQ(read_file(dir / "out" / "droid" / "stdin"), "");
}

TEST_F(AuthProbe, MissingOrUnstartableToolIsUnknown) {
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::ClaudeCode))),
              describe(Unknown{"claude is not on the login-shell PATH"}));
    env.set("QV_ENGINE_BINARY_CODEX", (dir / "gone").string());
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::Codex))),
              describe(Unknown{(dir / "gone").string() + " could not start: No such file or directory"}));
}

TEST_F(AuthProbe, EnginesWithoutAProbeStartOnlyTheLoginShell) {
    for (const char* name : {"copilot", "kimi", "muse", "my-tool"}) install(name, "", "", 0);
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::Copilot))),
              describe(Unknown{"no read-only sign-in probe is known for the Copilot CLI"}));
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::KimiCode))),
              describe(Unknown{"no documented read-only sign-in probe for this CLI"}));
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::MuseCode))),
              describe(Unknown{"no documented read-only sign-in probe for this CLI"}));
    EXPECT_EQ(describe(probe_auth(Engine::other("my-tool"))), describe(Unknown{"no sign-in probe for my-tool"}));
    for (const char* name : {"copilot", "kimi", "muse", "my-tool"})
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / name / "args")) << name;
}

TEST_F(AuthProbe, GrokReadsItsCredentialFile) {
    auto file = home() / ".grok" / "auth.json";
    struct Case {
        const char* name;
        std::optional<std::string> content;
        AuthStatus expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, SignedOut{}},
        {"first member by key order decides",
         R"({"b": {"key": "k", "email": "b@example.com"}, "a": {"refresh_token": "r"}})", SignedIn{}},
        {"address", R"({"x": {"key": "k", "email": " x@example.com "}})", SignedIn{"x@example.com"}},
        {"mode", R"({"x": {"refresh_token": "r", "auth_mode": "oauth"}})", SignedIn{"oauth"}},
        {"blank credentials", R"({"x": {"key": " ", "refresh_token": ""}, "y": 3})", SignedOut{}},
        {"not an object", R"(["key"])", Unknown{file.string() + " is not a JSON object"}},
        {"not UTF-8", "{\"x\": \"\xff\"}",
         Unknown{file.string() + " could not be read: stream did not contain valid UTF-8"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(home() / ".grok");
        if (c.content) write_file(file, *c.content, 0600);
        EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GrokBuild))), describe(c.expected)) << c.name;
    }
}

TEST_F(AuthProbe, UnreadableCredentialFileSaysWhereItFailedWithoutQuotingIt) {
    auto file = home() / ".grok" / "auth.json";
    write_file(file, "{\n  \"x\": {\"key\": \"sk-SECRET-123\"\n", 0600);
    auto status = probe_auth(Engine::named(Kind::GrokBuild));
    ASSERT_TRUE(status.is<Unknown>()) << describe(status);
    std::string reason = status.get_if<Unknown>()->reason;
    EXPECT_EQ(reason, file.string() + " is not valid JSON: syntax error at line 3, column 1");
    EXPECT_EQ(reason.find("SECRET"), std::string::npos);

    write_file(file, R"({"x": {"key": "sk-SECRET-456" garbage}})", 0600);
    reason = describe(probe_auth(Engine::named(Kind::GrokBuild)));
    EXPECT_EQ(reason, "Unknown(" + file.string() + " is not valid JSON: syntax error at line 1, column 31)");

    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GrokBuild))),
              describe(Unknown{file.string() + " could not be read: Is a directory"}));
}

TEST_F(AuthProbe, GeminiReadsItsTokenThenTheActiveAccount) {
    auto folder = home() / ".gemini";
    struct Case {
        const char* name;
        std::optional<std::string> credentials;
        std::optional<std::string> accounts;
        AuthStatus expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, SignedOut{}},
        {"active account", R"({"refresh_token": "r"})", R"({"active": "ann@example.com", "old": []})",
         SignedIn{"ann@example.com"}},
        {"access token only, no accounts file", R"({"access_token": "a"})", std::nullopt, SignedIn{}},
        {"unreadable accounts file", R"({"access_token": "a"})", "{", SignedIn{}},
        {"empty access token", R"({"access_token": ""})", R"({"active": "x"})", SignedOut{}},
        {"not an object", R"("token")", std::nullopt, SignedOut{}},
        {"broken credentials", R"({"refresh_token": )", std::nullopt,
         Unknown{(folder / "oauth_creds.json").string() + " is not valid JSON: syntax error at line 1, column 19"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        if (c.credentials) write_file(folder / "oauth_creds.json", *c.credentials, 0600);
        if (c.accounts) write_file(folder / "google_accounts.json", *c.accounts, 0600);
        EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GeminiCli))), describe(c.expected)) << c.name;
    }
}

TEST_F(AuthProbe, GeminiCountsAnApiKeyInTheEnvironment) {
    auto folder = home() / ".gemini";
    write_file(folder / "oauth_creds.json", R"({"refresh_token": )", 0600);
    env.set("GEMINI_API_KEY", "AIza-test");
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GeminiCli))), "SignedIn(GEMINI_API_KEY)");
    env.unset("HOME");
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GeminiCli))), "SignedIn(GEMINI_API_KEY)");
    env.set("HOME", home().string());
    env.set("GEMINI_API_KEY", "  ");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GeminiCli))), "SignedOut");
}

TEST_F(AuthProbe, FileProbesNeedAHomeFolder) {
    env.unset("HOME");
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GrokBuild))), describe(Unknown{"HOME is not set"}));
    env.set("HOME", (dir / "no-such-home").string());
    EXPECT_EQ(describe(probe_auth(Engine::named(Kind::GeminiCli))), describe(Unknown{"HOME is not set"}));
}
