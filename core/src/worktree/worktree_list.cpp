/*
 * Reads git's worktree listing field by field: a "worktree " field opens an entry, and a branch
 * field completes the one opened last.
 */
#include "worktree/worktree_list.hpp"

#include "types/utf8.hpp"
#include "worktree/git_runner.hpp"

namespace kelvaran {

std::vector<ListedWorktree> parse_worktree_list(std::string_view porcelain) {
    constexpr std::string_view worktree_prefix = "worktree ";
    constexpr std::string_view branch_prefix = "branch refs/heads/";
    std::vector<ListedWorktree> worktrees;
    // True from a "worktree " field until its first branch field. It keeps back() from being
    // called on an empty list when a branch field comes first.
    bool branch_pending = false;
    for (std::string_view field : nul_fields(porcelain)) {
        if (field.starts_with(worktree_prefix)) {
            // The branch starts absent and stays so for an entry without a branch field.
            worktrees.push_back(ListedWorktree{utf8::decode_lossy(field.substr(worktree_prefix.size())), std::nullopt});
            branch_pending = true;
        } else if (field.starts_with(branch_prefix) && branch_pending) {
            worktrees.back().branch = utf8::decode_lossy(field.substr(branch_prefix.size()));
            branch_pending = false;
        }
    }
    return worktrees;
}

std::vector<ListedWorktree> listed_worktrees(const std::string& git_root) {
    // NUL-separated, so that no folder name can break an entry apart.
    return parse_worktree_list(git_bytes(git_root, {"worktree", "list", "--porcelain", "-z"}));
}

}  // namespace kelvaran
