/*
 * Runs real programs on pseudo-terminals through Core and checks what their output sinks are told.
 * Each sink writes its calls into a SinkLog that the test shares, and the test sleeps on the log's
 * condition variable until the output or event it needs has arrived. Output comes first, then one
 * exit code, then the release of the sink, which the log records as "free". Tests therefore wait
 * for "free" before they compare final results, because no sink call can follow it. The fixture
 * supplies a workspace and a login shell that prints a known PATH.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/scratch.hpp"
#include "core/core.hpp"
#include "error/core_error.hpp"

using namespace kelvaran;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::thrown;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;
using namespace std::chrono_literals;

namespace {

// What one terminal's sink received, kept after the sink itself is released.
struct SinkLog {
    // Held by the sink while it writes the fields below and by wait_for while it tests a
    // condition.
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    std::vector<std::size_t> call_sizes;
    // Counted on entry, before a held call blocks, whereas call_sizes grows only once the call has
    // gone through. The difference shows a call in progress.
    std::size_t calls_entered = 0;
    std::vector<std::int32_t> exits;
    std::vector<std::string> order;  // "output", "exit", "free"
    bool holding = false;  // on_output waits while set
    // Runs inside on_exit before the mutex is taken, so it sees the session as it is at the moment
    // the exit is reported.
    std::function<void()> at_exit;

    // The condition is evaluated with the mutex held, so it may read the fields directly but must
    // not lock the mutex itself. The result is false if the limit passes first.
    bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, ready);
    }
    bool wait_for_output(const std::string& text) {
        return wait_for([&] { return output.find(text) != std::string::npos; });
    }
    bool wait_for_free() {
        return wait_for([&] { return !order.empty() && order.back() == "free"; });
    }
    void release() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
};

class LoggingSink : public PtyOutputSink {
public:
    explicit LoggingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
    // Tests hand over the sink without keeping a reference, so this runs when the session lets go
    // of it. The log survives because the test shares its ownership.
    ~LoggingSink() override {
        std::lock_guard lock(log_->mutex);
        log_->order.push_back("free");
        log_->changed.notify_all();
    }
    void on_output(std::span<const std::uint8_t> data) override {
        std::unique_lock lock(log_->mutex);
        ++log_->calls_entered;
        // Announced before blocking, so that a test can wait for the call to have started. The
        // wait below gives up the mutex, which lets the test inspect the log and call release().
        log_->changed.notify_all();
        // The application's pane blocks like this while its pending output is full.
        log_->changed.wait(lock, [&] { return !log_->holding; });
        log_->output.append(data.begin(), data.end());
        log_->call_sizes.push_back(data.size());
        log_->order.push_back("output");
        log_->changed.notify_all();
    }
    void on_exit(std::int32_t exit_code) override {
        if (log_->at_exit) log_->at_exit();
        std::lock_guard lock(log_->mutex);
        log_->exits.push_back(exit_code);
        log_->order.push_back("exit");
        log_->changed.notify_all();
    }

private:
    std::shared_ptr<SinkLog> log_;
};

// A view, not a copy. Over a temporary string it is valid only until the end of the full
// expression, so it may be passed straight to write but not stored.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Terminals : public ::testing::Test {
protected:
    void SetUp() override {
        core = Core::open((dir / "data").string());
        std::filesystem::create_directories(dir / "work" / "sub");
        workspace = core->open_workspace((dir / "work").string());
        // The engine terminal's PATH comes from this login shell.
        write_script(dir / "login-shell", "printf %s " + (dir / "bin").string() + ":/usr/bin:/bin");
        environment.set("SHELL", (dir / "login-shell").string());
    }

    std::shared_ptr<PtySession> run(const Engine& engine, std::vector<std::string> args,
                                    const std::shared_ptr<SinkLog>& log, std::uint16_t cols = 80,
                                    std::uint16_t rows = 24) {
        return core->spawn_engine_terminal(workspace.id, engine, args, std::nullopt, cols, rows,
                                           std::make_shared<LoggingSink>(log));
    }

    // Members are destroyed in reverse order, so the folder declared first outlasts the core that
    // keeps its data in it.
    TempDir dir;
    ScopedEnvironment environment;
    std::shared_ptr<Core> core;
    WorkspaceInfo workspace;
};

}  // namespace

TEST_F(Terminals, ShellEchoesInputAndFollowsTheTerminalSize) {
    environment.set("SHELL", "/bin/sh");
    environment.set("ENV", "");
    auto log = std::make_shared<SinkLog>();
    auto shell = core->spawn_shell(workspace.id, std::nullopt, 80, 24, std::make_shared<LoggingSink>(log));
    EXPECT_EQ(shell->id().size(), 36u);
    EXPECT_TRUE(shell->is_alive());

    // The terminal echoes typed input, so the expected text must not occur in the command itself.
    // The echo shows mark-$((40+2)), and only the shell that runs it prints mark-42.
    shell->write(bytes("stty size; pwd; echo mark-$((40+2))\n"));
    EXPECT_TRUE(log->wait_for_output("mark-42\r\n")) << log->output;
    // stty prints rows before columns, the reverse of the order in spawn_shell and resize: 80 by
    // 24 reads "24 80", and 100 by 33 reads "33 100". With no folder given, the shell starts in
    // the workspace.
    EXPECT_NE(log->output.find("24 80\r\n" + workspace.path + "\r\n"), std::string::npos) << log->output;

    shell->resize(100, 33);
    shell->write(bytes("stty size\n"));
    EXPECT_TRUE(log->wait_for_output("33 100\r\n")) << log->output;
    // A size of zero is the terminal's business, not the core's.
    EXPECT_NO_THROW(shell->resize(0, 0));

    shell->write(bytes("exit 6\n"));
    ASSERT_TRUE(log->wait_for_free());
    EXPECT_EQ(log->exits, std::vector<std::int32_t>{6});
    EXPECT_FALSE(shell->is_alive());
}

TEST_F(Terminals, WithoutShellVariableALoginZshStartsInTheGivenFolder) {
    environment.unset("SHELL");
    // Keeps zsh from offering its first-run set-up.
    write_file(dir / "zdot" / ".zshrc", "");
    environment.set("ZDOTDIR", (dir / "zdot").string());
    auto log = std::make_shared<SinkLog>();
    auto folder = (dir / "work" / "sub").string();
    auto shell = core->spawn_shell(workspace.id, folder, 80, 24, std::make_shared<LoggingSink>(log));
    // The echoed command holds variable names where the expected text has their values, so it
    // cannot match. The empty brackets show that zsh runs with an empty end-of-line mark.
    shell->write(bytes("print -r -- \"$ZSH_NAME:$PWD:${options[login]}:[$PROMPT_EOL_MARK]\"; exit\n"));
    EXPECT_TRUE(log->wait_for_output("zsh:" + folder + ":on:[]")) << log->output;
    EXPECT_TRUE(log->wait_for_free());
}

TEST_F(Terminals, EngineTerminalEnvironmentAndLookup) {
    auto log = std::make_shared<SinkLog>();
    std::weak_ptr<PtySession> watched;
    // The session must already count as ended when its exit is reported. The script's "read go"
    // holds the program back until watched is assigned below; without it, a fast exit could find
    // the pointer still empty.
    log->at_exit = [&] { EXPECT_FALSE(watched.lock()->is_alive()); };
    auto session = run(
        Engine::other("/bin/sh"),
        {"-c",
         R"(read go; printf '%s|%s|[%s]|%s|%s\n' "$TERM" "$COLORTERM" "${PROMPT_EOL_MARK-unset}" "$PATH" "$PWD"; exit 5)"},
        log);
    watched = session;
    session->write(bytes("go\n"));
    ASSERT_TRUE(log->wait_for_free());
    // The first line is the terminal's echo of the typed "go", with its newline turned into \r\n.
    // The brackets are empty rather than holding "unset", so PROMPT_EOL_MARK is set but has no
    // value.
    EXPECT_EQ(log->output, "go\r\nxterm-256color|truecolor|[]|" + (dir / "bin").string() + ":/usr/bin:/bin|" +
                               workspace.path + "\r\n");
    EXPECT_EQ(log->exits, std::vector<std::int32_t>{5});
    EXPECT_EQ(log->order.back(), "free");
    EXPECT_EQ(std::count(log->order.begin(), log->order.end(), "exit"), 1);

    // A known engine is found on the login PATH; the agent threads' override is not used here.
    write_script(dir / "bin" / "claude", "printf 'claude on the PATH'");
    // Were this override used, /bin/false would print nothing and exit with 1, so the checks below
    // would tell.
    environment.set("QV_ENGINE_BINARY_CLAUDE", "/bin/false");
    auto claude_log = std::make_shared<SinkLog>();
    // The returned handle is dropped at once, and the session still has to run to its end and
    // deliver its output.
    run(Engine::named(Engine::Kind::ClaudeCode), {}, claude_log);
    ASSERT_TRUE(claude_log->wait_for_free());
    EXPECT_EQ(claude_log->output, "claude on the PATH");
    EXPECT_EQ(claude_log->call_sizes.size(), 1u);
    EXPECT_EQ(claude_log->exits, std::vector<std::int32_t>{0});

    write_file(dir / "plain", "not a program", 0644);
    struct Failure {
        Engine engine;
        std::string workspace_id;
        CoreError error;
    };
    // Covers a bare name that is not found, a path without execute permission, a known engine and
    // an unknown workspace. The Codex case expects no codex in /usr/bin or /bin, which are on the
    // login PATH.
    const Failure failures[] = {
        {Engine::other("not-on-any-path"), workspace.id, CoreError::engine_unavailable("not-on-any-path")},
        {Engine::other((dir / "plain").string()), workspace.id,
         CoreError::engine_unavailable((dir / "plain").string())},
        {Engine::named(Engine::Kind::Codex), workspace.id, CoreError::engine_unavailable("codex")},
        {Engine::other("/bin/sh"), "no-such-workspace", CoreError::not_found("workspace no-such-workspace")},
    };
    for (const auto& failure : failures) {
        auto failed_log = std::make_shared<SinkLog>();
        EXPECT_EQ(thrown<CoreError>([&] {
                      core->spawn_engine_terminal(failure.workspace_id, failure.engine, {}, std::nullopt, 80, 24,
                                                  std::make_shared<LoggingSink>(failed_log));
                  }),
                  failure.error);
        // Released without a call.
        EXPECT_EQ(failed_log->order, std::vector<std::string>{"free"});
    }
}

TEST_F(Terminals, BlockingSinkSlowsTheProgramAndLosesNoByte) {
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    // The file has no newline, since the terminal would turn each one into two bytes and the byte
    // count would no longer match.
    write_file(dir / "big", std::string(kSize, 'x'));
    auto log = std::make_shared<SinkLog>();
    // Set before the start, so that the very first call blocks.
    log->holding = true;
    auto session = run(Engine::other("/bin/cat"), {(dir / "big").string()}, log);

    // While the sink holds its first batch, the program cannot get far.
    ASSERT_TRUE(log->wait_for([&] { return log->calls_entered == 1; }));
    // Leaves time for a second call or an exit to show up if the held sink did not stop the flow.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(session->is_alive());
    {
        std::lock_guard lock(log->mutex);
        EXPECT_TRUE(log->exits.empty());
        EXPECT_EQ(log->calls_entered, 1u);
        // The call that is still blocked already counts.
        EXPECT_EQ(session->stats().callbacks, 1u);
    }
    log->release();

    ASSERT_TRUE(log->wait_for_free());
    EXPECT_EQ(log->output.size(), kSize);
    EXPECT_EQ(log->output.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(log->exits, std::vector<std::int32_t>{0});
    for (std::size_t size : log->call_sizes) EXPECT_LE(size, 327679u);
    // The session's own totals must agree with what the sink saw: all 4,194,304 bytes, and the
    // same number of calls.
    EXPECT_EQ(session->stats(), (PtyStats{kSize, log->call_sizes.size()}));
    // Output without pause comes in large batches, not one call per read of the terminal.
    EXPECT_LE(log->call_sizes.size(), kSize / 65536) << log->call_sizes.size() << " calls";
}

TEST_F(Terminals, KillAndCloseEndSessionsThatTheCoreCountsUntilSwept) {
    auto first_log = std::make_shared<SinkLog>();
    auto first = run(Engine::other("/bin/sleep"), {"30"}, first_log);
    auto second_log = std::make_shared<SinkLog>();
    auto second = run(Engine::other("/bin/sleep"), {"30"}, second_log);
    EXPECT_EQ(core->open_pty_count(), 2u);

    // A signal ends the child: exit code 1, then the sink is released, each once.
    first->kill();
    ASSERT_TRUE(first_log->wait_for_free());
    EXPECT_EQ(first_log->exits, std::vector<std::int32_t>{1});
    EXPECT_EQ(first_log->order, (std::vector<std::string>{"exit", "free"}));
    EXPECT_NO_THROW(first->kill());
    // An ended session stays in the count until it is closed or swept.
    EXPECT_EQ(core->open_pty_count(), 2u);

    core->close_pty("no-such-session");
    EXPECT_EQ(core->open_pty_count(), 2u);
    // Closing takes a running session out of the count at once, from 2 to 1. The one left is the
    // first session, which has ended but has not been swept.
    core->close_pty(second->id());
    EXPECT_EQ(core->open_pty_count(), 1u);
    ASSERT_TRUE(second_log->wait_for_free());
    EXPECT_EQ(second_log->exits, std::vector<std::int32_t>{1});

    // The next start sweeps the session that ended.
    auto third_log = std::make_shared<SinkLog>();
    auto third = run(Engine::other("/bin/sleep"), {"30"}, third_log);
    // The sweep removes the first session and the start adds the third, so the count is 1 again.
    EXPECT_EQ(core->open_pty_count(), 1u);
    core->close_pty(third->id());
    EXPECT_TRUE(third_log->wait_for_free());
}

// A program that ignores the hang-up and reads nothing: the kill ends the write that waits for
// it at once, and the program itself once the grace has passed.
TEST_F(Terminals, KillEndsAWaitingWriteAndAProgramThatIgnoresTheHangUp) {
    auto log = std::make_shared<SinkLog>();
    // The echo comes after the trap, so seeing "ignoring" proves that the hang-up is already
    // ignored. An ignored signal stays ignored across exec, so sleep inherits this.
    auto session = run(Engine::other("/bin/sh"), {"-c", "trap '' HUP; echo ignoring; exec sleep 600"}, log);
    ASSERT_TRUE(log->wait_for_output("ignoring")) << log->output;

    std::optional<CoreError> failure;
    // The write blocks once the terminal is full, so it needs a thread of its own. The result is
    // read only after join, which keeps the two threads from touching it together.
    std::thread writer([&] { failure = thrown<CoreError>([&] { session->write(bytes(std::string(4 << 20, 'x'))); }); });
    // The terminal echoes what it took in; the rest can never fit while nothing reads.
    ASSERT_TRUE(log->wait_for_output(std::string(1000, 'x'))) << log->output.size();
    session->kill();
    writer.join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, CoreError::Kind::Io);

    // The log waits at most 10 seconds while the program would sleep for 600, so this passes only
    // if the program is forced to end. Like other deaths by signal, it is reported as exit code 1.
    ASSERT_TRUE(log->wait_for_free());
    EXPECT_EQ(log->exits, std::vector<std::int32_t>{1});
    EXPECT_FALSE(session->is_alive());
}
