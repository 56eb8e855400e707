/*
 * Checks how engine executables are found and questioned. The search PATH comes from a login
 * shell, with the process PATH as fallback; a name is then looked up on it or taken from an
 * override variable, and a probe runs the result under a time limit. Each fixture test first
 * shapes scripts and variables and then calls the lookup, which reads them afresh, so one test can
 * change them between calls. The two table tests at the end need no environment.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "../support/scratch.hpp"
#include "engines/discovery.hpp"
#include "engines/engine_table.hpp"
#include "engines/probe.hpp"
#include "engines/strip_ansi.hpp"

using namespace kelvaran;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;
using Clock = std::chrono::steady_clock;

namespace {

// A temporary HOME, a bin folder for fixture engines and a login shell that prints a PATH
// holding that folder; no engine override is set.
class EngineDiscovery : public ::testing::Test {
protected:
    // The short process PATH gives the fallback a known value and hides engines installed
    // elsewhere on the machine.
    void SetUp() override {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(dir / "home");
        env.set("HOME", (dir / "home").string());
        env.set("PATH", "/usr/bin:/bin");
        env.unset("FORCE_COLOR");
        // An override inherited from the machine would win over the fixture scripts.
        for (const auto& row : engine_table) env.unset(override_key(row.executable));
        use_login_shell("printf '%s\\n' '" + login_path() + "'");
    }

    // "cursor-agent" becomes QV_ENGINE_BINARY_CURSOR_AGENT. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    static std::string override_key(std::string name) {
        for (char& c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return "QV_ENGINE_BINARY_" + name;
    }

    std::filesystem::path bin() const { return dir / "bin"; }
    std::string login_path() const { return bin().string() + ":/usr/bin:/bin"; }

    // Overwrites one and the same script, so a later call within a test replaces the earlier
    // shell.
    void use_login_shell(const std::string& body) {
        write_script(dir / "login-shell", body);
        env.set("SHELL", (dir / "login-shell").string());
    }

    TempDir dir;
    // Declared after the folder, so it is destroyed first, while the paths it set still exist.
    ScopedEnvironment env;
};

}  // namespace

TEST_F(EngineDiscovery, LoginShellPathIsTrimmedAndFallsBackToTheProcessPath) {
    EXPECT_EQ(login_shell_path(), login_path());
    EXPECT_EQ(engine_search_path(), login_path());

    // The shell gets exactly "-lc" and the printf line.
    use_login_shell("printf '%s|' \"$@\"");
    // printf repeats its format for each argument, so the two bars stand for two arguments.
    EXPECT_EQ(login_shell_path(), "-lc|printf %s \"$PATH\"|");

    struct Case {
        const char* name;
        std::string shell_body;
    };
    // The last shell prints a usable-looking path but exits with 1, so its output must be dropped.
    const Case failing[] = {
        {"prints nothing", "exit 0"},
        {"prints blanks", "printf ' \\n\\t'"},
        {"fails", "printf /x; exit 1"},
    };
    for (const auto& c : failing) {
        use_login_shell(c.shell_body);
        EXPECT_FALSE(login_shell_path()) << c.name;
        EXPECT_EQ(engine_search_path(), "/usr/bin:/bin") << c.name;
    }

    env.set("SHELL", (dir / "no-such-shell").string());
    EXPECT_FALSE(login_shell_path());
    // With neither a working shell nor a PATH the result is an empty string, not an error.
    env.unset("PATH");
    EXPECT_EQ(engine_search_path(), "");
}

// What a profile prints comes before the PATH and is not part of it: the engine in the PATH's
// first folder is still found.
TEST_F(EngineDiscovery, WhatTheProfilePrintsIsNotPartOfThePath) {
    write_script(bin() / "claude", "");
    struct Case {
        const char* name;
        std::string greeting;
    };
    // The second greeting looks like a PATH itself, which rules out taking the first line that
    // resembles one.
    const Case cases[] = {
        {"one line", "echo 'Welcome to the test machine'\n"},
        {"a line like the PATH", "printf '%s\\n' '/decoy:/usr/bin'\n"},
        {"carriage returns", "printf 'Hello\\r\\n\\r\\n'\n"},
    };
    for (const auto& c : cases) {
        use_login_shell(c.greeting + "printf '%s\\n' '" + login_path() + "'");
        EXPECT_EQ(login_shell_path(), login_path()) << c.name;
        // Text glued to the front of the PATH would spoil its first entry, the very folder that
        // holds the engine.
        auto engines = detect_engines();
        ASSERT_EQ(engines.size(), 1u) << c.name;
        EXPECT_EQ(engines[0].binary_path, (bin() / "claude").string()) << c.name;
    }
}

TEST_F(EngineDiscovery, DefaultShellIsZshAsALoginShell) {
    env.unset("SHELL");
    // A login zsh reads .zprofile from HOME, so finding this entry shows both which shell ran and
    // that it ran as a login shell.
    write_file(dir / "home" / ".zprofile", "export PATH=/from/zprofile:$PATH\n");
    auto path = login_shell_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with("/from/zprofile:")) << *path;
}

TEST_F(EngineDiscovery, HangingLoginShellIsStoppedAtTheTimeLimit) {
    // The shell's child keeps the output pipe open too.
    use_login_shell("sleep 60; printf /never");
    auto start = Clock::now();
    EXPECT_EQ(engine_search_path(), "/usr/bin:/bin");
    auto elapsed = Clock::now() - start;
    // The lower bound shows that the limit was waited out; the upper one, far below 60 seconds,
    // that nobody waited for the sleeping child to close the pipe.
    EXPECT_GE(elapsed, kProbeTimeLimit);
    EXPECT_LT(elapsed, kProbeTimeLimit + std::chrono::seconds(3));
}

TEST_F(EngineDiscovery, DetectListsInstalledEnginesInTableOrderWithOverrides) {
    // Written in another order than the expected list, so the order of creation cannot pass for
    // the table's.
    for (const char* name : {"gemini", "claude", "cursor-agent", "muse"}) write_script(bin() / name, "");
    write_file(bin() / "codex", "not executable", 0644);
    // Folders usually carry execute permission too, so a check of that bit alone would take this
    // for an engine.
    std::filesystem::create_directories(bin() / "droid");

    auto engines = detect_engines();
    std::vector<EngineInfo> expected = {
        {Engine::named(Engine::Kind::ClaudeCode), (bin() / "claude").string(), std::nullopt,
         LaneProtocol::ClaudeStreamJson},
        {Engine::named(Engine::Kind::CursorAgent), (bin() / "cursor-agent").string(), std::nullopt, LaneProtocol::Acp},
        {Engine::named(Engine::Kind::GeminiCli), (bin() / "gemini").string(), std::nullopt, LaneProtocol::Acp},
        {Engine::named(Engine::Kind::MuseCode), (bin() / "muse").string(), std::nullopt, LaneProtocol::None},
    };
    EXPECT_EQ(engines, expected);

    // An override is taken unchecked, even when the file does not exist.
    env.set("QV_ENGINE_BINARY_CODEX", "/nowhere/codex");
    env.set("QV_ENGINE_BINARY_CURSOR_AGENT", "/elsewhere/agent");
    engines = detect_engines();
    // Codex joins at index 1, between claude and cursor-agent, although its file in bin is not
    // executable. The second override replaces a path and adds no entry.
    ASSERT_EQ(engines.size(), 5u);
    EXPECT_EQ(engines[1], (EngineInfo{Engine::named(Engine::Kind::Codex), "/nowhere/codex", std::nullopt,
                                      LaneProtocol::CodexAppServer}));
    EXPECT_EQ(engines[2].binary_path, "/elsewhere/agent");
}

TEST_F(EngineDiscovery, FindBinaryUsesTheOverrideKeyOfAnyName) {
    write_script(bin() / "my-tool", "");
    EXPECT_EQ(find_binary("my-tool", bin().string()), (bin() / "my-tool").string());
    // Set but empty still counts as an override: the result is "", not the script on the PATH.
    env.set("QV_ENGINE_BINARY_MY_TOOL", "");
    EXPECT_EQ(find_binary("my-tool", bin().string()), "");
    EXPECT_EQ(binary_for(Engine::other("my-tool"), ""), "");
    try {
        // Droid has neither a script nor an override, so the lookup throws where an optional would
        // be empty.
        binary_for(Engine::named(Engine::Kind::Droid), bin().string());
        FAIL();
    } catch (const ProbeFailure& failure) { EXPECT_STREQ(failure.what(), "droid is not on the login-shell PATH"); }
}

TEST_F(EngineDiscovery, VersionIsTheFirstLineOfWhatTheEnginePrints) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> version;
    };
    // A failing exit code does not spoil the version. A blank first line gives none even though v1
    // follows, unlike ProbeOutput::first_line, which skips blank lines. The last case shows the
    // process PATH, not the login shell's, and no added NO_COLOR.
    const Case cases[] = {
        {"stdout", "printf '  codex-cli 1.2.3 \\r\\nmore\\n'", "codex-cli 1.2.3"},
        {"stderr only", "printf 'v9\\n' >&2; exit 2", "v9"},
        {"stdout wins", "printf 'out\\n'; printf 'err\\n' >&2", "out"},
        {"blank first line", "printf '\\nv1\\n'", std::nullopt},
        {"nothing", "exit 0", std::nullopt},
        {"asked for --version", "printf '%s' \"$*\"", "--version"},
        {"environment unchanged", "printf '%s %s' \"${NO_COLOR-unset}\" \"$PATH\"", "unset /usr/bin:/bin"},
    };
    for (const auto& c : cases) {
        write_script(bin() / "codex", c.body);
        EXPECT_EQ(probe_engine_version(Engine::named(Engine::Kind::Codex)), c.version) << c.name;
    }
    std::filesystem::remove(bin() / "codex");
    EXPECT_FALSE(probe_engine_version(Engine::named(Engine::Kind::Codex)));
    // The override is taken unchecked, so this fails when started rather than when looked up; both
    // end as no version.
    env.set("QV_ENGINE_BINARY_CODEX", (dir / "missing").string());
    EXPECT_FALSE(probe_engine_version(Engine::named(Engine::Kind::Codex)));
}

TEST_F(EngineDiscovery, HangingVersionProbeIsStoppedAtTheTimeLimit) {
    write_script(bin() / "kimi", "sleep 60; echo 1.0");
    auto start = Clock::now();
    EXPECT_FALSE(probe_engine_version(Engine::named(Engine::Kind::KimiCode)));
    EXPECT_LT(Clock::now() - start, kProbeTimeLimit + std::chrono::seconds(3));
}

TEST_F(EngineDiscovery, ProbeRunsWithoutColourOrInputAndCleansItsOutput) {
    // Both values ask for colour, so the probe has to remove one and replace the other.
    env.set("FORCE_COLOR", "3");
    env.set("TERM", "xterm-256color");
    write_script(bin() / "tool",
                 "printf '%s|%s|%s|%s|%s|' \"$PATH\" \"$NO_COLOR\" \"$TERM\" \"${FORCE_COLOR-unset}\" \"$*\"\n"
                 "cat\n"
                 "printf '\\033[1mbold\\033[0m \\377\\n'\n"
                 "printf 'warn\\n' >&2\n"
                 "exit 4");
    auto output = run_probe((bin() / "tool").string(), {"a", "b c"}, "/probe/path:/usr/bin:/bin");
    // Nothing stands between the last bar and "bold" because cat got no input. The invalid byte
    // 0xFF became U+FFFD, and the final line feed stays: the text is cleaned but not trimmed.
    EXPECT_EQ(output.stdout_text, "/probe/path:/usr/bin:/bin|1|dumb|unset|a b c|bold \xEF\xBF\xBD\n");
    EXPECT_EQ(output.stderr_text, "warn\n");
    EXPECT_EQ(output.code, 4);

    // The script kills itself; a process ended by a signal has no exit code.
    write_script(bin() / "tool", "kill -9 $$");
    EXPECT_FALSE(run_probe((bin() / "tool").string(), {"x"}, "").code);

    try {
        run_probe((dir / "absent").string(), {"x"}, "");
        FAIL();
    } catch (const ProbeFailure& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  (dir / "absent").string() + " could not start: No such file or directory");
    }
}

TEST_F(EngineDiscovery, ProbeThatNeverEndsIsKilledAfterEightSeconds) {
    write_script(bin() / "sleeper", "sleep 60");
    auto start = Clock::now();
    try {
        run_probe((bin() / "sleeper").string(), {"auth", "status"}, login_path());
        FAIL();
    } catch (const ProbeFailure& failure) {
        // The message names the file without its folder, followed by the arguments, while the
        // failure to start above gives the full path.
        EXPECT_STREQ(failure.what(), "sleeper auth status did not finish within 8s");
    }
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(8));
    EXPECT_LT(elapsed, std::chrono::seconds(11));
}

TEST(ProbeOutput, FirstLineIsTheFirstNonBlankLine) {
    struct Case {
        std::string out, err, line;
    };
    // Stderr is consulted when stdout is blank, as in the first case; in the second its "err" is
    // ignored. Carriage returns and tabs around the line are trimmed.
    const Case cases[] = {
        {"", "\n  error: x  \n", "error: x"},
        {" \r\n\tfirst\r\nsecond", "err", "first"},
        {"  ", "\r\n", "no output"},
        {"", "", "no output"},
    };
    for (const auto& c : cases) EXPECT_EQ((ProbeOutput{c.out, c.err, 0}.first_line()), c.line) << c.out << "|" << c.err;
}

TEST(StripAnsi, RemovesEscapeSequencesAndKeepsTheTextAround) {
    struct Case {
        std::string in, out;
    };
    // A title or link sequence ends at BEL or at ESC with a backslash; an ESC before another
    // character does not end it. Any other ESC takes one whole character along: "(" goes but "B"
    // stays, and both bytes of "é" go. Unfinished sequences swallow the rest. "after" is a literal
    // of its own because its "a" and "f" would be read as hex digits of \x07.
    const Case cases[] = {
        {"a\x1b[1mb\x1b[0m", "ab"},
        {"\x1b]0;title\x07 rest", " rest"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"\x1b]0;a\x1bx\x07"
         "after",
         "after"},
        {"\x1b]0;a\x1b\x07"
         "after",
         "after"},
        {"x\x1b(By", "xBy"},
        {"x\x1b\xC3\xA9y", "xy"},
        {"end\x1b", "end"},
        {"\x1b[31", ""},
        {"\x1b]unterminated", ""},
        {"plain ✓ text", "plain ✓ text"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}
