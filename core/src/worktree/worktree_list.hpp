// The worktrees git knows for a repository, as `git worktree list` reports them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaran {

struct ListedWorktree {
    std::string path;
    // Absent for a detached HEAD (or a bare entry).
    std::optional<std::string> branch;
    bool operator==(const ListedWorktree&) const = default;
};

// Reads the NUL-separated porcelain form; entries in git's order, the main checkout first.
std::vector<ListedWorktree> parse_worktree_list(std::string_view porcelain);

// Every worktree of the repository at `git_root`, the main checkout included.
std::vector<ListedWorktree> listed_worktrees(const std::string& git_root);

}  // namespace kelvaran
