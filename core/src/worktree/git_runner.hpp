// Every git command of the core: git from this process's PATH, never prompting and never
// opening an editor, always by argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/child_process.hpp"

namespace kelvaran {

struct GitOutput {
    process::ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs `git -C <folder> <args…>` to its end; throws CoreError::Io when git cannot start.
GitOutput git_raw(const std::string& folder, const std::vector<std::string>& args);

// `git_raw` with the core's own environment unchanged (the changed-files listing's runs).
GitOutput git_raw_plain(const std::string& folder, const std::vector<std::string>& args);

// Standard output bytes as git wrote them; failures as in `git`.
std::string git_bytes(const std::string& folder, const std::vector<std::string>& args);

// Standard output as trimmed text; throws CoreError::Git with the trimmed standard error
// when git does not exit with code 0.
std::string git(const std::string& folder, const std::vector<std::string>& args);

// Lets ssh ask nothing (no password, passphrase or host-key question, which would wait on the
// terminal forever) unless the user chose an ssh command of their own: GIT_SSH_COMMAND or
// GIT_SSH in `environment`, or core.sshCommand in the settings of the repository at `folder`.
void ssh_in_batch_mode(process::Environment& environment, const std::string& folder);

// `git` for a command that reaches a remote, with ssh asking nothing.
std::string git_to_remote(const std::string& folder, const std::vector<std::string>& args);

// Bytes as text (invalid sequences replaced), white space trimmed at both ends.
std::string stderr_of(std::string_view bytes);

// The fields of git's NUL-separated ("-z") output; a final terminator adds no empty field.
std::vector<std::string_view> nul_fields(std::string_view bytes);

// Lines ending at a line feed, a carriage return before it removed; a final line feed adds
// no empty line.
std::vector<std::string_view> text_lines(std::string_view text);

// Whether `git status` reports anything, counting untracked files or not.
bool is_dirty(const std::string& folder, bool include_untracked);

// The branch checked out in `folder`; CoreError::Invalid on a detached HEAD.
std::string current_branch(const std::string& folder);

}  // namespace kelvaran
