/*
 * Runs git as a child process and shapes what it prints. The runners end in run_git and differ in
 * the environment they pass and in how they treat a failed exit: the raw ones hand back the
 * status, the others throw. The splitting helpers return views into the caller's bytes, so that
 * buffer must outlive the result.
 */
#include "worktree/git_runner.hpp"

#include "error/core_error.hpp"
#include "process/captured_run.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

// `true` as the editor exits with 0 at once, so git takes a prepared message as it stands instead
// of waiting.
process::Environment never_prompting() {
    process::Environment environment = process::Environment::inherited();
    environment.set("GIT_TERMINAL_PROMPT", "0");
    environment.set("GIT_EDITOR", "true");
    return environment;
}

GitOutput run_git(const std::string& folder, const std::vector<std::string>& args, process::Environment environment) {
    process::ProcessSpec spec;
    spec.program = "git";
    // `-C` is an option of git itself and has to stand before the subcommand in `args`.
    spec.arguments = {"-C", folder};
    spec.arguments.insert(spec.arguments.end(), args.begin(), args.end());
    spec.environment = std::move(environment);
    try {
        auto run = process::run_captured(std::move(spec), std::nullopt);
        // A non-zero exit is no error at this level; the status goes to the caller, and only a
        // std::system_error becomes CoreError::Io.
        return GitOutput{run.status, std::move(run.stdout_bytes), std::move(run.stderr_bytes)};
    } catch (const std::system_error& error) { throw CoreError::io(error.code().message()); }
}

// Standard output of a run that exited with code 0, else CoreError::Git with its standard error.
std::string output_of(GitOutput run) {
    if (!run.status.success()) throw CoreError::git(stderr_of(run.stderr_bytes));
    return std::move(run.stdout_bytes);
}

}  // namespace

GitOutput git_raw(const std::string& folder, const std::vector<std::string>& args) {
    return run_git(folder, args, never_prompting());
}

GitOutput git_raw_plain(const std::string& folder, const std::vector<std::string>& args) {
    return run_git(folder, args, process::Environment::inherited());
}

std::string git_bytes(const std::string& folder, const std::vector<std::string>& args) {
    return output_of(git_raw(folder, args));
}

void ssh_in_batch_mode(process::Environment& environment, const std::string& folder) {
    // GIT_SSH_COMMAND outranks GIT_SSH and core.sshCommand in git, so setting it without these two
    // checks would override the user's choice.
    if (environment.get("GIT_SSH_COMMAND") || environment.get("GIT_SSH")) return;
    // `config --get` exits with 0 only when the key is found, so its output is not needed.
    if (git_raw(folder, {"config", "--get", "core.sshCommand"}).status.success()) return;
    environment.set("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
}

std::string git_to_remote(const std::string& folder, const std::vector<std::string>& args) {
    process::Environment environment = never_prompting();
    // This edits the environment in place, so it must come before the move into run_git.
    ssh_in_batch_mode(environment, folder);
    return stderr_of(output_of(run_git(folder, args, std::move(environment))));
}

std::string git(const std::string& folder, const std::vector<std::string>& args) {
    return stderr_of(git_bytes(folder, args));  // standard output gets the same decoding and trimming
}

// Empty fields inside the text are kept: "a", NUL, NUL, "b" gives "a", "" and "b". A last field
// without a terminator is kept too.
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
        // Only one carriage return goes; a second one before it stays in the line.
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
    // Passing the mode explicitly keeps the user's status.showUntrackedFiles setting from changing
    // the answer.
    std::string untracked = include_untracked ? "--untracked-files=all" : "--untracked-files=no";
    return !git(folder, {"status", "--porcelain", untracked}).empty();
}

std::string current_branch(const std::string& folder) {
    std::string branch = git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
    // Git prints the word "HEAD" itself when no branch is checked out.
    if (branch == "HEAD") throw CoreError::invalid(folder + " has no branch checked out (detached HEAD)");
    return branch;
}

}  // namespace kelvaran
