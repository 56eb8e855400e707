// A test helper program started as a child whose standard output the test reads, to kill it at
// a moment the helper reports.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_paths.h"

extern char** environ;

namespace kelvaran::testing {

struct SpawnedHelper {
    pid_t pid = 0;
    int out = -1;  // the read end of the helper's standard output; -1 when it did not start
};

// Starts `KELVARAN_CORE_TEST_HELPERS_DIR/<name>` with `arguments`.
inline SpawnedHelper spawn_helper(const std::string& name, std::vector<std::string> arguments) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = KELVARAN_CORE_TEST_HELPERS_DIR + "/" + name;
    std::vector<char*> argv = {program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    SpawnedHelper helper;
    const bool started = posix_spawn(&helper.pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (!started) {
        close(out[0]);
        return {};
    }
    helper.out = out[0];
    return helper;
}

}  // namespace kelvaran::testing
