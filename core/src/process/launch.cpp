#include "process/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "process/child_process.hpp"

namespace kelvaran::process {
namespace {

struct Outcome {
    pid_t pid = -1;
    int error = 0;
};

// Tells the parent why the child could not go on, then ends the child.
[[noreturn]] void give_up(int status_fd) {
    int error = errno;
    ssize_t written;
    do { written = ::write(status_fd, &error, sizeof error); } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// System calls only, on the forked copy of the plan.
[[noreturn]] void become_child(const LaunchPlan& plan, pid_t parent, int status_fd) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(status_fd);
    // The parent ended before the signal was asked for: nobody waits for this child.
    if (::getppid() != parent) ::_exit(127);
    if (plan.new_session && ::setsid() < 0) give_up(status_fd);
    if (plan.new_process_group && ::setpgid(0, 0) != 0) give_up(status_fd);
    // Default dispositions for everything the application ignores; an exec resets the caught ones.
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
    for (const LaunchPlan::Step& step : plan.steps) {
        int source = step.source;
        if (step.kind == LaunchPlan::Step::Kind::Open) {
            source = ::open(step.path, step.flags, 0);
            if (source < 0) give_up(status_fd);
        }
        if (source != step.target && ::dup2(source, step.target) < 0) give_up(status_fd);
        if (step.kind == LaunchPlan::Step::Kind::Open && source != step.target) ::close(source);
    }
    if (plan.working_directory && ::chdir(plan.working_directory) != 0) give_up(status_fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    give_up(status_fd);
}

Outcome fork_child(const LaunchPlan& plan) {
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return {-1, errno};
    FileDescriptor read_end(status[0]);
    FileDescriptor write_end(status[1]);
    // Above the standard streams, so no step of the plan can overwrite it.
    if (write_end.get() <= 2) {
        int moved = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return {-1, errno};
        write_end = FileDescriptor(moved);
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return {-1, errno};
    if (pid == 0) become_child(plan, parent, write_end.get());
    write_end.reset();
    // The exec closes the pipe; a failure arrives on it first.
    int error = 0;
    ssize_t got;
    do { got = ::read(read_end.get(), &error, sizeof error); } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof error)) return {pid, 0};
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
    return {-1, error};
}

// One thread forks every child and never ends; callers hand it one plan at a time.
class Launcher {
public:
    static Launcher& shared() {
        // Never destroyed: children started late in the process still need their thread.
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    Outcome launch(const LaunchPlan& plan) {
        std::lock_guard one_at_a_time(callers_);
        std::unique_lock lock(mutex_);
        plan_ = &plan;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
        return outcome_;
    }

private:
    Launcher() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        // No handler of the application runs on this thread, nor in a child before its exec.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return plan_ != nullptr; });
            outcome_ = fork_child(*plan_);
            plan_ = nullptr;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::mutex callers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const LaunchPlan* plan_ = nullptr;
    Outcome outcome_;
    bool done_ = false;
};

}  // namespace

pid_t launch(const LaunchPlan& plan) {
    Outcome outcome = Launcher::shared().launch(plan);
    if (outcome.pid < 0) throw SpawnError(outcome.error, std::generic_category());
    return outcome.pid;
}

}  // namespace kelvaran::process
