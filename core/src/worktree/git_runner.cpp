#include "worktree/git_runner.hpp"

#include "error/core_error.hpp"
#include "process/captured_run.hpp"
#include "types/utf8.hpp"

namespace kelvaran {

GitOutput git_raw(const std::string& folder, const std::vector<std::string>& args) {
    process::ProcessSpec spec;
    spec.program = "git";
    spec.arguments = {"-C", folder};
    spec.arguments.insert(spec.arguments.end(), args.begin(), args.end());
    spec.environment.set("GIT_TERMINAL_PROMPT", "0");
    spec.environment.set("GIT_EDITOR", "true");
    try {
        auto run = process::run_captured(std::move(spec), std::nullopt);
        return GitOutput{run.status, std::move(run.stdout_bytes), std::move(run.stderr_bytes)};
    } catch (const std::system_error& error) {
        throw CoreError::io(error.code().message());
    }
}

std::string git(const std::string& folder, const std::vector<std::string>& args) {
    GitOutput output = git_raw(folder, args);
    if (!output.status.success()) throw CoreError::git(stderr_of(output.stderr_bytes));
    return stderr_of(output.stdout_bytes);  // standard output gets the same decoding and trimming
}

std::string stderr_of(std::string_view bytes) {
    std::string text = utf8::decode_lossy(bytes);
    return std::string(utf8::trim_white_space(text));
}

bool is_dirty(const std::string& folder, bool include_untracked) {
    std::string untracked = include_untracked ? "--untracked-files=all" : "--untracked-files=no";
    return !git(folder, {"status", "--porcelain", untracked}).empty();
}

std::string current_branch(const std::string& folder) {
    std::string branch = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (branch == "HEAD") throw CoreError::invalid(folder + " has no branch checked out (detached HEAD)");
    return branch;
}

}  // namespace kelvaran
