// Real git repositories for tests, independent of the user's and the system's git settings.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch.hpp"

extern char** environ;

namespace kelvaran::testing {

// Runs git in `folder` and answers its standard output without the final line feed;
// throws when git does not exit with code 0.
inline std::string run_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-C", folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "git", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char chunk[4096];
    ssize_t count = 0;
    while (spawned == 0 && (count = ::read(out[0], chunk, sizeof chunk)) > 0) output.append(chunk, count);
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const auto& arg : argv) command += arg + " ";
        throw std::runtime_error("failed: " + command);
    }
    if (output.ends_with('\n')) output.pop_back();
    return output;
}

// HOME and the global git settings point into a scratch folder for the test's lifetime.
class IsolatedGit {
public:
    IsolatedGit() {
        write_file(home_ / ".gitconfig", "");
        env_.set("HOME", home_.path().string());
        env_.set("GIT_CONFIG_GLOBAL", (home_ / ".gitconfig").string());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
    }

private:
    TempDir home_;
    ScopedEnvironment env_;
};

// A repository on "main" with its own identity and one commit of "README.md".
inline void make_repository(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    run_git(folder, {"init", "-q", "-b", "main"});
    run_git(folder, {"config", "user.name", "Test"});
    run_git(folder, {"config", "user.email", "test@example.com"});
    write_file(folder / "README.md", "hello\n");
    run_git(folder, {"add", "README.md"});
    run_git(folder, {"commit", "-q", "-m", "first"});
}

// Writes `content` to `file` in `folder` and commits it.
inline std::string commit_file(const std::filesystem::path& folder, const std::string& file, const std::string& content,
                               const std::string& message) {
    write_file(folder / file, content);
    run_git(folder, {"add", "--", file});
    run_git(folder, {"commit", "-q", "-m", message});
    return run_git(folder, {"rev-parse", "HEAD"});
}

}  // namespace kelvaran::testing
