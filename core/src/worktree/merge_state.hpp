// A checkout's merge in progress: its conflicting files, and undoing it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvaran {

// The folder's git folder (made absolute), absent when git cannot tell.
std::optional<std::string> git_dir_of(const std::string& folder);

// The files with merge conflicts, in git's order; empty when git fails.
std::vector<std::string> unmerged_files(const std::string& folder);

// Aborts the merge (or resets it) and removes the merge's message and state files;
// throws the reset's CoreError when neither works.
void undo_merge(const std::string& folder);

}  // namespace kelvaran
