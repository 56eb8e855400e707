#include "worktree/git_runner.hpp"

#include "error/core_error.hpp"
#include "process/captured_run.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

GitOutput run_git(const std::string& folder, const std::vector<std::string>& args, bool never_prompt) {
    process::ProcessSpec spec;
    spec.program = "git";
    spec.arguments = {"-C", folder};
    spec.arguments.insert(spec.arguments.end(), args.begin(), args.end());
    if (never_prompt) {
        spec.environment.set("GIT_TERMINAL_PROMPT", "0");
        spec.environment.set("GIT_EDITOR", "true");
    }
    try {
        auto run = process::run_captured(std::move(spec), std::nullopt);
        return GitOutput{run.status, std::move(run.stdout_bytes), std::move(run.stderr_bytes)};
    } catch (const std::system_error& error) {
        throw CoreError::io(error.code().message());
    }
}

}  // namespace

GitOutput git_raw(const std::string& folder, const std::vector<std::string>& args) {
    return run_git(folder, args, true);
}

GitOutput git_raw_plain(const std::string& folder, const std::vector<std::string>& args) {
    return run_git(folder, args, false);
}

std::string git_bytes(const std::string& folder, const std::vector<std::string>& args) {
    GitOutput output = git_raw(folder, args);
    if (!output.status.success()) throw CoreError::git(stderr_of(output.stderr_bytes));
    return std::move(output.stdout_bytes);
}

std::string git(const std::string& folder, const std::vector<std::string>& args) {
    return stderr_of(git_bytes(folder, args));  // standard output gets the same decoding and trimming
}

std::vector<std::string_view> nul_fields(std::string_view bytes) {
    std::vector<std::string_view> fields;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\0');
        fields.push_back(bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return fields;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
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
