#include "process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "process/executable_lookup.hpp"
#include "process/launch.hpp"

namespace kelvaran::process {
namespace {

[[noreturn]] void fail_spawn(int error) { throw SpawnError(error, std::generic_category()); }

// Keeps the descriptor above 2, so that moving it onto a standard stream is never a no-op
// that would leave close-on-exec set.
FileDescriptor above_standard_streams(FileDescriptor fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) fail_spawn(errno);
    return FileDescriptor(moved);
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail_spawn(errno);
    FileDescriptor read(fds[0]);
    FileDescriptor write(fds[1]);
    return {above_standard_streams(std::move(read)), above_standard_streams(std::move(write))};
}

using Step = LaunchPlan::Step;

// Sets up one standard stream of the child; returns the parent's end of a pipe.
FileDescriptor plan_stream(LaunchPlan& plan, Stream stream, int target, std::vector<FileDescriptor>& child_ends) {
    switch (stream) {
        case Stream::Inherit: return {};
        case Stream::Null:
            plan.steps.push_back(
                {Step::Kind::Open, target, -1, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY});
            return {};
        case Stream::ToStdout: plan.steps.push_back({Step::Kind::Duplicate, target, STDOUT_FILENO}); return {};
        case Stream::Pipe: {
            Pipe pipe = make_pipe();
            bool child_reads = target == STDIN_FILENO;
            FileDescriptor& child_end = child_reads ? pipe.read : pipe.write;
            plan.steps.push_back({Step::Kind::Duplicate, target, child_end.get()});
            child_ends.push_back(std::move(child_end));
            return std::move(child_reads ? pipe.write : pipe.read);
        }
    }
    return {};
}

// A NUL would make the system read a shorter text than the one given.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

void check_texts(const ProcessSpec& spec) {
    bool nul = holds_nul(spec.program) || std::any_of(spec.arguments.begin(), spec.arguments.end(), holds_nul) ||
               (spec.working_directory && holds_nul(*spec.working_directory)) ||
               (spec.terminal && holds_nul(*spec.terminal));
    if (nul) fail_spawn(EINVAL);
}

std::string resolve_program(const ProcessSpec& spec) {
    if (spec.program.find('/') != std::string::npos) return spec.program;
    std::string cwd = spec.working_directory ? *spec.working_directory : current_directory().value_or("/");
    auto found = find_executable(spec.program, spec.environment.get("PATH").value_or(""), cwd);
    if (!found) fail_spawn(ENOENT);
    return *found;
}

// The wait status `waitpid` would give for what `waitid` reported.
ExitStatus status_of(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED: return ExitStatus{(info.si_status & 0xff) << 8};
        case CLD_DUMPED: return ExitStatus{(info.si_status & 0x7f) | WCOREFLAG};
        default: return ExitStatus{info.si_status & 0x7f};
    }
}

}  // namespace

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return std::nullopt;
}

ChildProcess ChildProcess::spawn(const ProcessSpec& spec) {
    if (spec.stdin_stream == Stream::ToStdout || spec.stdout_stream == Stream::ToStdout)
        throw std::invalid_argument("only standard error can go to standard output");
    check_texts(spec);
    std::string program = resolve_program(spec);

    LaunchPlan plan;
    std::vector<FileDescriptor> child_ends;
    FileDescriptor stdin_end;
    FileDescriptor stdout_end;
    FileDescriptor stderr_end;
    if (spec.terminal) {
        // Opened after the new session has started, so it becomes the controlling terminal.
        plan.new_session = true;
        plan.steps.push_back({Step::Kind::Open, STDIN_FILENO, -1, spec.terminal->c_str(), O_RDWR});
        plan.steps.push_back({Step::Kind::Duplicate, STDOUT_FILENO, STDIN_FILENO});
        plan.steps.push_back({Step::Kind::Duplicate, STDERR_FILENO, STDIN_FILENO});
    } else {
        plan.new_process_group = spec.own_process_group;
        stdin_end = plan_stream(plan, spec.stdin_stream, STDIN_FILENO, child_ends);
        stdout_end = plan_stream(plan, spec.stdout_stream, STDOUT_FILENO, child_ends);
        stderr_end = plan_stream(plan, spec.stderr_stream, STDERR_FILENO, child_ends);
    }
    if (spec.working_directory) plan.working_directory = spec.working_directory->c_str();

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : spec.environment.entries()) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();

    // The child starts with no blocked signals and default dispositions, whatever the
    // application's threads have set up, and ends with this process.
    pid_t pid = launch(plan);

    ChildProcess child(pid, spec.own_process_group || spec.terminal.has_value());
    child.stdin_ = std::move(stdin_end);
    child.stdout_ = std::move(stdout_end);
    child.stderr_ = std::move(stderr_end);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), group_leader_(other.group_leader_), status_(other.status_),
      reaped_(other.reaped_), stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || reaped_) return;
    if (!status_) kill();
    try {
        wait();
    } catch (const WaitError&) {
        // Nothing is left to do for a child whose state cannot be read.
    }
}

// Learns whether the child has ended without reaping it; blocks until then unless `poll`.
std::optional<ExitStatus> ChildProcess::peek_end(bool poll) {
    if (status_) return status_;
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (poll ? WNOHANG : 0));
    } while (result < 0 && errno == EINTR);
    if (result < 0) throw WaitError(errno, std::generic_category());
    if (info.si_pid == 0) return std::nullopt;
    status_ = status_of(info);
    return status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() { return peek_end(true); }

void ChildProcess::wait_for_end() { peek_end(false); }

ExitStatus ChildProcess::wait() {
    if (reaped_) return *status_;
    int raw = 0;
    pid_t result;
    do { result = ::waitpid(pid_, &raw, 0); } while (result < 0 && errno == EINTR);
    if (result < 0) throw WaitError(errno, std::generic_category());
    reaped_ = true;
    status_ = ExitStatus{raw};
    return *status_;
}

void ChildProcess::kill() {
    if (pid_ <= 0 || reaped_) return;
    if (group_leader_) {
        // The group outlives its leader while descendants remain; the unreaped leader keeps
        // the group id ours.
        ::killpg(pid_, SIGKILL);
    } else if (!status_) {
        ::kill(pid_, SIGKILL);
    }
}

}  // namespace kelvaran::process
