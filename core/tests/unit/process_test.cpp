/*
 * Starts real child processes, mostly small shell scripts, and checks what comes back through
 * their pipes and exit status. A test fills a ProcessSpec, then either hands it to run_captured,
 * which runs the child to its end, or spawns a ChildProcess and drives its pipes, polling and kill
 * by hand. The hand-driven tests depend on order: a descriptor, signal or status is only
 * meaningful before or after a certain step. Waits are bounded by deadlines so that a failure does
 * not hang the run. The last test covers the lookup of program names without starting anything.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../support/patience.hpp"
#include "../support/scratch.hpp"
#include "adapters/engine_pipes.hpp"
#include "process/captured_run.hpp"
#include "process/child_process.hpp"
#include "process/executable_lookup.hpp"
#include "process/pipe_reader.hpp"
#include "test_paths.h"

using namespace kelvaran::process;
using kelvaran::testing::TempDir;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;
using Clock = std::chrono::steady_clock;

namespace {

// Leaves the remaining fields at their defaults, so a test sets just the ones it is about before
// spawning.
ProcessSpec shell(const std::string& script) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", script};
    return spec;
}

}  // namespace

TEST(ChildProcess, CapturesBothStreamsExitCodeAndSignal) {
    auto run = run_captured(shell("printf out; printf err >&2; exit 3"), std::nullopt);
    EXPECT_EQ(run.stdout_bytes, "out");
    EXPECT_EQ(run.stderr_bytes, "err");
    EXPECT_EQ(run.status.code(), 3);
    EXPECT_FALSE(run.status.signal());
    EXPECT_FALSE(run.timed_out);

    // Reaped at once, and learnt of by polling first.
    for (auto limit : {std::optional<std::chrono::milliseconds>(), std::optional(std::chrono::milliseconds(20000))}) {
        auto killed = run_captured(shell("kill -TERM $$"), limit);
        // A child ended by a signal has no exit code: the two are exclusive, and success() is
        // false although code() holds no failing number.
        EXPECT_FALSE(killed.status.code());
        EXPECT_EQ(killed.status.signal(), SIGTERM);
        EXPECT_FALSE(killed.status.success());
        EXPECT_EQ(run_captured(shell("exit 3"), limit).status.code(), 3);
    }

    // More than a pipe's buffer arrives whole while the child is still writing.
    auto big = run_captured(shell("head -c 1000000 /dev/zero"), std::nullopt);
    EXPECT_EQ(big.stdout_bytes.size(), 1000000u);
}

TEST(ChildProcess, EnvironmentFolderAndInputAreTheSpecsOwn) {
    TempDir dir;
    // cat returns at once only if standard input is already at its end, so this also covers the
    // default input. The form ${REMOVED-gone} yields "gone" only for an unset variable; one set to
    // an empty value would print nothing.
    auto spec = shell("printf '%s|%s|%s|' \"$ADDED\" \"${REMOVED-gone}\" \"$(pwd)\"; cat; printf end");
    spec.environment.set("ADDED", "a b");
    spec.environment.set("REMOVED", "x");
    spec.environment.remove("REMOVED");
    spec.working_directory = dir.path().string();
    auto run = run_captured(spec, std::nullopt);
    EXPECT_EQ(run.stdout_bytes, "a b|gone|" + dir.path().string() + "|end");
}

TEST(ChildProcess, NamesAreLookedUpOnTheChildsPath) {
    TempDir dir;
    write_script(dir / "tool", "printf found");
    write_file(dir / "plain", "not a program", 0644);
    ProcessSpec spec;
    spec.program = "tool";
    // The lookup has to pass over a folder that does not exist and an empty entry before it
    // reaches the one with the tool. That folder is on the spec's PATH alone, so a search of the
    // test's own PATH would miss it.
    spec.environment.set("PATH", "/nonexistent::" + dir.path().string());
    EXPECT_EQ(run_captured(spec, std::nullopt).stdout_bytes, "found");

    spec.program = "plain";
    // Caught by hand because the error code matters: a file that is present but not executable is
    // reported as not found, ENOENT.
    try {
        run_captured(spec, std::nullopt);
        FAIL() << "a file without execute permission started";
    } catch (const SpawnError& error) { EXPECT_EQ(error.code().value(), ENOENT); }

    spec.program = dir.path().string() + "/missing";
    EXPECT_THROW(run_captured(spec, std::nullopt), SpawnError);

    // The shell itself exists, so only the folder can fail, and the failure must surface from
    // spawn rather than as an exit code of the child.
    auto in_missing_folder = shell("true");
    in_missing_folder.working_directory = (dir / "no-such-folder").string();
    EXPECT_THROW(ChildProcess::spawn(in_missing_folder), SpawnError);
}

TEST(ChildProcess, NonBlockingPollSeesTheChildRunThenEnd) {
    auto spec = shell("read line; exit 7");
    // With a pipe on its input the script blocks in read until the test writes a line, so the
    // first poll is sure to find it running.
    spec.stdin_stream = Stream::Pipe;
    auto child = ChildProcess::spawn(spec);
    EXPECT_FALSE(child.try_wait());
    ASSERT_EQ(::write(child.stdin_pipe().get(), "x\n", 2), 2);
    child.stdin_pipe().reset();
    auto deadline = Clock::now() + kelvaran::testing::kPatience;
    std::optional<ExitStatus> status;
    while (!(status = child.try_wait()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 7);
}

TEST(ChildProcess, PipesDoNotLeakIntoOtherChildren) {
    auto holder = ChildProcess::spawn(shell("sleep 5"));
    FileDescriptor held = holder.take_stdout();
    // Numbers 0 to 2 are open in the listing shell anyway, so a held descriptor in that range
    // would prove nothing.
    ASSERT_GT(held.get(), 2);
    // $$ is the shell's own process id, so ls lists what that shell inherited. The holder's read
    // end is still open here while the second child starts, which is when a leak would happen.
    auto run = run_captured(shell("ls /proc/$$/fd"), std::nullopt);
    EXPECT_EQ(run.stdout_bytes.find(std::to_string(held.get()) + "\n"), std::string::npos) << run.stdout_bytes;
    holder.kill();
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroupAndDoesNotWaitForItsPipes) {
    // The background job keeps standard output open; only a group kill ends it.
    auto spec = shell("sleep 30 & printf started; wait");
    // Makes the shell the leader of a new group, which the background sleep joins. Killing the
    // shell alone would leave sleep holding the pipe for 30 seconds, far past the 5 seconds
    // allowed below.
    spec.own_process_group = true;
    auto start = Clock::now();
    auto run = run_captured(spec, std::chrono::milliseconds(300));
    auto elapsed = Clock::now() - start;
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.stdout_bytes, "started");
    EXPECT_EQ(run.status.signal(), SIGKILL);
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    // A descendant that escaped the group holds the pipe: reading stops after a short grace.
    auto escaped = shell("setsid sleep 4 & printf done");
    escaped.own_process_group = true;
    start = Clock::now();
    auto finished = run_captured(escaped, std::chrono::seconds(5));
    EXPECT_FALSE(finished.timed_out);
    EXPECT_EQ(finished.stdout_bytes, "done");
    // The bound lies below the 4 seconds for which the escaped sleep holds the pipe, so waiting
    // for end of file would fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(ChildProcess, KillReachesTheGroupOfAnEndedLeaderOnlyUntilItIsReaped) {
    struct Case {
        const char* name;
        bool reaped;
        const char* echoed;
    };
    const Case cases[] = {
        // The unreaped leader still holds the group id: the helpers it left are ended.
        {"ended, unreaped", false, ""},
        // Once reaped, the id may belong to an unrelated process group: nothing is sent.
        {"reaped", true, "ping\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leader leaves a helper in its group that echoes the leader's standard input.
        auto spec = shell("exec 3<&0; cat <&3 3<&- & exit 0");
        spec.stdin_stream = Stream::Pipe;
        spec.own_process_group = true;
        auto child = ChildProcess::spawn(spec);
        PipeReader output(child.take_stdout());
        auto deadline = Clock::now() + kelvaran::testing::kPatience;
        std::optional<ExitStatus> status;
        // try_wait must report the end without reaping the leader, or the first case would not
        // differ from the second.
        while (!(status = child.try_wait()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0);
        if (c.reaped) EXPECT_EQ(child.wait().code(), 0);

        child.kill();
        // A helper sent SIGKILL never runs again, so it cannot echo.
        try {
            kelvaran::write_all(child.stdin_pipe().get(), "ping\n");
        } catch (const std::system_error&) {
            // No reader is left.
        }
        // Closing the input lets a surviving cat see end of file and exit, which closes the output
        // so that finish can return before its deadline.
        child.stdin_pipe().reset();
        EXPECT_EQ(output.finish(Clock::now() + kelvaran::testing::kPatience), c.echoed);
    }
}

// An application killed outright takes its engines with it, also one started on a thread that
// has ended since; the child's end is waited for, not assumed.
TEST(ChildProcess, EndsWhenTheApplicationIsKilled) {
    ProcessSpec spec;
    spec.program = KELVARAN_CORE_TEST_HELPERS_DIR + "/test_helper_spawning_parent";
    auto application = ChildProcess::spawn(spec);
    PipeReader output(application.take_stdout());
    std::string line;
    auto deadline = Clock::now() + kelvaran::testing::kPatience;
    // The line may arrive in pieces, so chunks are joined until a newline, the end of the output
    // or the deadline.
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        auto chunk = output.take(std::chrono::seconds(1));
        line += chunk.bytes;
        if (chunk.ended) break;
    }
    ASSERT_EQ(line.rfind("child ", 0), 0u) << line;
    pid_t engine = std::stoi(line.substr(6));
    // The engine is not a child of this process, so it cannot be waited for in the usual way. A
    // pidfd becomes readable when its process ends. It is opened before the kill, so a later reuse
    // of the number cannot mislead the poll.
    FileDescriptor engine_end(static_cast<int>(::syscall(SYS_pidfd_open, engine, 0)));
    ASSERT_TRUE(engine_end) << std::strerror(errno);

    auto killed_at = Clock::now();
    ::kill(application.pid(), SIGKILL);
    EXPECT_EQ(application.wait().signal(), SIGKILL);
    pollfd ended{engine_end.get(), POLLIN, 0};
    int timeout = static_cast<int>(std::chrono::milliseconds(kelvaran::testing::kPatience).count());
    int ready;
    // An interrupted poll is started again with the full timeout. A result of 0 means the time ran
    // out with the engine still running.
    do { ready = ::poll(&ended, 1, timeout); } while (ready < 0 && errno == EINTR);
    EXPECT_EQ(ready, 1) << "the engine outlived the killed application";
    RecordProperty(
        "engine_end_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed_at).count()));
    if (ready != 1) ::kill(engine, SIGKILL);
}

TEST(ExecutableLookup, FollowsPathOrderAndResolvesAgainstTheFolder) {
    TempDir dir;
    write_script(dir / "first/tool", "");
    write_script(dir / "second/tool", "");
    // A folder usually has its execute bits set, so a check of permissions alone would take this
    // one for a program.
    std::filesystem::create_directories(dir / "third/tool");
    write_script(dir / "sub/run", "");
    std::string cwd = dir.path().string();

    // The relative entry "first" is resolved against the given folder, and the earlier entry wins
    // over second/tool.
    EXPECT_EQ(find_executable("tool", "first:" + cwd + "/second", cwd), cwd + "/first/tool");
    EXPECT_EQ(find_executable("tool", cwd + "/third:" + cwd + "/second", cwd), cwd + "/second/tool");
    // A name with a slash skips PATH, so an empty PATH does no harm here, while the bare name
    // below finds nothing with it.
    EXPECT_EQ(find_executable("sub/run", "", cwd), cwd + "/sub/run");
    EXPECT_EQ(find_executable(cwd + "/sub/run", "", "/"), cwd + "/sub/run");
    EXPECT_FALSE(find_executable("tool", "", cwd));
    EXPECT_FALSE(find_executable("tool", cwd + "/third", cwd));
    EXPECT_FALSE(find_executable("", cwd + "/first", cwd));
}
