// Child processes started from an argument list, never through a shell; each ends with this process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "process/environment.hpp"
#include "process/file_descriptor.hpp"

namespace kelvaran::process {

// Where one of the child's standard streams goes. `ToStdout` is for standard error only.
enum class Stream { Null, Pipe, Inherit, ToStdout };

struct ProcessSpec {
    // A path, or a name looked up on the PATH of `environment` (relative to `working_directory`).
    std::string program;
    std::vector<std::string> arguments;
    Environment environment = Environment::inherited();
    std::optional<std::string> working_directory;
    Stream stdin_stream = Stream::Null;
    Stream stdout_stream = Stream::Pipe;
    Stream stderr_stream = Stream::Pipe;
    // The child leads a new process group, and `kill` ends the whole group.
    bool own_process_group = false;
    // The slave side of a pseudo-terminal: the child starts a new session with it as its
    // controlling terminal and as all three standard streams (the stream settings are unused).
    std::optional<std::string> terminal;
};

// The child could not be started; `code()` holds the system error.
struct SpawnError : std::system_error {
    using std::system_error::system_error;
};

// Asking for the child's state failed.
struct WaitError : std::system_error {
    using std::system_error::system_error;
};

struct ExitStatus {
    int raw = 0;

    std::optional<int> code() const;  // present when the child exited
    std::optional<int> signal() const;  // present when a signal ended it
    bool success() const { return code() == 0; }
};

class ChildProcess {
public:
    static ChildProcess spawn(const ProcessSpec& spec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed, and every child is reaped, so none is left behind.
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // The parent's ends of the pipes asked for (empty otherwise).
    FileDescriptor& stdin_pipe() { return stdin_; }
    FileDescriptor take_stdout() { return std::move(stdout_); }
    FileDescriptor take_stderr() { return std::move(stderr_); }

    // Without blocking: the status once the child has ended, else absent. The child is left
    // unreaped, so its process id (and group id) cannot pass to another process before `wait`.
    std::optional<ExitStatus> try_wait();
    // Blocks until the child has ended and reaps it.
    ExitStatus wait();
    // Blocks until the child has ended but leaves it unreaped, like `try_wait`.
    void wait_for_end();

    // SIGKILL to the child, or to its process group when it leads one; failures are ignored.
    // Once the child is reaped nothing is sent: its ids may belong to an unrelated process.
    void kill();

private:
    ChildProcess(pid_t pid, bool group_leader) : pid_(pid), group_leader_(group_leader) {}
    std::optional<ExitStatus> peek_end(bool poll);

    pid_t pid_;
    bool group_leader_;
    std::optional<ExitStatus> status_;
    bool reaped_ = false;
    FileDescriptor stdin_;
    FileDescriptor stdout_;
    FileDescriptor stderr_;
};

}  // namespace kelvaran::process
