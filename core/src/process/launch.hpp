// The one road by which the core forks a child: every child gets SIGKILL when this process ends,
// however it ends, so no engine, terminal or git run outlives a killed application.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kelvaran::process {

// What the child does between its fork and its exec, prepared beforehand: the child of a threaded
// process may only make system calls, so it allocates nothing and reads only this plan.
struct LaunchPlan {
    struct Step {
        enum class Kind { Open, Duplicate };
        Kind kind;
        // The descriptor the step sets up in the child.
        int target;
        // Duplicate: the descriptor copied onto `target`.
        int source = -1;
        // Open: the file opened onto `target`, and how.
        const char* path = nullptr;
        int flags = 0;
    };

    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // In order; a new session starts before them, so a terminal opened here becomes the
    // controlling one.
    std::vector<Step> steps;
    const char* working_directory = nullptr;
    bool new_session = false;
    bool new_process_group = false;
};

// Forks and executes the child on the one thread that starts every child (a parent-death signal
// follows the thread that forked, so that thread lives as long as the process). Returns the
// child's process id once it has executed the program; throws SpawnError with the system error
// when a step or the exec failed, the child then reaped.
pid_t launch(const LaunchPlan& plan);

}  // namespace kelvaran::process
