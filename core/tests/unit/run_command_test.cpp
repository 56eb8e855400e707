#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/patience.hpp"
#include "../support/scratch.hpp"
#include "commands/run_command.hpp"
#include "error/core_error.hpp"

using namespace kelvaran;
using kelvaran::testing::read_file;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::thrown;
using kelvaran::testing::write_script;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A process that ended and was reaped, or that is only left as an unreaped orphan.
bool gone(const std::string& pid_text) {
    std::ifstream stat("/proc/" + pid_text + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    return line.find(") Z") != std::string::npos;
}

// A killed process takes a moment to finish dying.
bool gone_soon(const std::string& pid_text) {
    for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
        if (gone(pid_text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return gone(pid_text);
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// Every command first asks the user's login shell for its PATH; this one answers at once.
class RunCommand : public ::testing::Test {
protected:
    void SetUp() override {
        write_script(dir / "login-shell", "printf %s /from/login/shell:/usr/bin:/bin");
        environment.set("SHELL", (dir / "login-shell").string());
    }

    TempDir dir;
    ScopedEnvironment environment;
};

}  // namespace

TEST_F(RunCommand, ReportsCodeMergedCleanedAndClippedOutput) {
    struct Case {
        const char* command;
        std::optional<std::int32_t> code;
        std::string output;
    };
    const Case cases[] = {
        {"exit 3", 3, ""},
        {"echo only-error >&2", 0, "only-error"},
        {"printf 'out\\n'; printf 'err\\n' >&2; exit 1", 1, "out\nerr"},
        {"printf '\\033[31mred\\033[0m plain\\n'", 0, "red plain"},
        {"printf 'a\\377b'", 0,
         "a\xEF\xBF\xBD"
         "b"},
        {"pwd", 0, dir.path().string()},
        // Past 16,000 characters only the last ones remain, behind an ellipsis line.
        {"head -c 16500 /dev/zero | tr '\\0' a; printf tail", 0, "\xE2\x80\xA6\n" + repeated('a', 15996) + "tail"},
        {"kill -TERM $$", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = commands::run_command(dir.path().string(), c.command, 10);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(result.timed_out);
    }
}

TEST_F(RunCommand, EnvironmentIsTheLoginPathWithoutColour) {
    environment.set("FORCE_COLOR", "3");
    environment.set("KELVARAN_KEPT", "kept");
    environment.set("TERM", "xterm");
    auto result = commands::run_command(
        dir.path().string(),
        R"(printf '%s|%s|%s|%s|%s|%s' "$PATH" "$NO_COLOR" "$TERM" "$CI" "${FORCE_COLOR-removed}" "$KELVARAN_KEPT"; [ -t 0 ] || printf '|no terminal')",
        10);
    EXPECT_EQ(result.output, "/from/login/shell:/usr/bin:/bin|1|dumb|1|removed|kept|no terminal");
}

TEST_F(RunCommand, TimeLimitKillsTheWholeGroup) {
    // A limit of 0 counts as one second. Each call must end within a few times its limit
    // (room for a loaded machine to kill and reap), so a limit that grew fails; the
    // commands would end by themselves only after 30 s.
    auto start = Clock::now();
    auto zero = commands::run_command(dir.path().string(), "sleep 30", 0);
    double elapsed = seconds_since(start);
    EXPECT_TRUE(zero.timed_out);
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 6.0);

    // The grandchild sits in a subshell's background; ten seconds let a loaded machine start it.
    auto pid_file = (dir / "grandchild").string();
    start = Clock::now();
    auto result = commands::run_command(dir.path().string(),
                                        "(sleep 30 & echo $! > " + pid_file + "; wait) & echo started; sleep 30", 10);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.code);
    EXPECT_EQ(result.output, "started");
    EXPECT_LT(seconds_since(start), 20.0);
    std::string grandchild = read_file(pid_file);
    ASSERT_FALSE(grandchild.empty());
    grandchild.pop_back();
    EXPECT_TRUE(gone_soon(grandchild)) << "grandchild " << grandchild << " survived";

    // Output without pause never holds the deadline off.
    start = Clock::now();
    auto chatty = commands::run_command(dir.path().string(), "yes", 1);
    EXPECT_TRUE(chatty.timed_out);
    EXPECT_LT(seconds_since(start), 6.0);
    std::string last_lines;
    for (int i = 0; i < 8000; ++i) last_lines += "\ny";
    EXPECT_EQ(chatty.output, "\xE2\x80\xA6\n" + last_lines);
}

TEST_F(RunCommand, BackgroundWritersLeftBehindCannotHoldTheCall) {
    auto escaped_pid = (dir / "escaped").string();
    auto in_group_ready = (dir / "in-group-ready").string();
    auto escaped_ready = (dir / "escaped-ready").string();
    // One writer stays in the command's group; another leaves it and keeps the pipe open. The
    // command ends once both have written, however long a loaded machine takes to start them;
    // the call is timed from then.
    CommandResult result;
    Clock::time_point returned;
    std::thread call([&] {
        result = commands::run_command(dir.path().string(),
                                       "(echo in-group; touch " + in_group_ready +
                                           "; while :; do echo in-group; sleep 0.05; done) &\n"
                                           "setsid sh -c 'echo $$ > " +
                                           escaped_pid + "; echo escaped; touch " + escaped_ready +
                                           "; while :; do echo escaped; sleep 0.05; done' &\n"
                                           "while [ ! -e " +
                                           in_group_ready + " ] || [ ! -e " + escaped_ready +
                                           " ]; do sleep 0.01; done; exit 4",
                                       120);
        returned = Clock::now();
    });
    const auto deadline = Clock::now() + kelvaran::testing::kPatience;
    while (!(std::filesystem::exists(in_group_ready) && std::filesystem::exists(escaped_ready)) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto both_written = Clock::now();
    call.join();
    std::string escaped = read_file(escaped_pid);
    if (!escaped.empty()) ::kill(std::stoi(escaped), SIGKILL);
    EXPECT_EQ(result.code, 4);
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.output.find("in-group"), std::string::npos);
    EXPECT_NE(result.output.find("escaped"), std::string::npos);
    // Late output is taken for 2 s at most; held by the writer, the call would run into its limit.
    EXPECT_LT(std::chrono::duration<double>(returned - both_written).count(), 8.0);
}

TEST_F(RunCommand, MissingFolderStartsNothing) {
    auto missing = (dir / "missing").string();
    auto error = thrown<CoreError>([&] { commands::run_command(missing, "touch " + (dir / "made").string(), 5); });
    EXPECT_EQ(error, CoreError::io("could not start /bin/zsh in " + missing + ": No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));

    // A NUL would make the system see a different folder.
    auto cut = dir.path().string() + std::string("\0/elsewhere", 11);
    EXPECT_EQ(thrown<CoreError>([&] { commands::run_command(cut, "true", 5); }).kind, CoreError::Kind::Io);
}
