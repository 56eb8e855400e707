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

// Standard output as trimmed text; throws CoreError::Git with the trimmed standard error
// when git does not exit with code 0.
std::string git(const std::string& folder, const std::vector<std::string>& args);

// Bytes as text (invalid sequences replaced), white space trimmed at both ends.
std::string stderr_of(std::string_view bytes);

// Whether `git status` reports anything, counting untracked files or not.
bool is_dirty(const std::string& folder, bool include_untracked);

// The branch checked out in `folder`; CoreError::Invalid on a detached HEAD.
std::string current_branch(const std::string& folder);

}  // namespace kelvaran
