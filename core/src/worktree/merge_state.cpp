/*
 * Inspects and undoes a merge through git commands. The two lookups turn a git failure into an
 * empty answer, while undo_merge lets the error of its last attempt through and deletes state
 * files only after git has succeeded.
 */
#include "worktree/merge_state.hpp"

#include <unistd.h>

#include "error/core_error.hpp"
#include "types/utf8.hpp"
#include "worktree/git_runner.hpp"

namespace kelvaran {

std::optional<std::string> git_dir_of(const std::string& folder) {
    try {
        std::string dir = git(folder, {"rev-parse", "--git-dir"});
        // At the top folder git answers ".git", so "/w" gives "/w/.git".
        return dir.starts_with('/') ? dir : folder + "/" + dir;
    } catch (const CoreError&) { return std::nullopt; }
}

std::vector<std::string> unmerged_files(const std::string& folder) {
    std::string listing;
    try {
        // NUL-separated, so that names keep their blanks and characters unquoted.
        listing = git_bytes(folder, {"diff", "--name-only", "-z", "--diff-filter=U"});
    } catch (const CoreError&) { return {}; }
    std::vector<std::string> files;
    for (std::string_view name : nul_fields(listing)) {
        if (!name.empty()) files.push_back(utf8::decode_lossy(name));
    }
    return files;
}

void undo_merge(const std::string& folder) {
    try {
        // `merge --abort` needs a MERGE_HEAD, which a squash merge does not write; the reset
        // covers that case.
        git(folder, {"merge", "--abort"});
    } catch (const CoreError&) { git(folder, {"reset", "--merge"}); }
    if (auto dir = git_dir_of(folder)) {
        // The results of unlink are ignored, since some of these files are usually absent already.
        for (const char* name : {"SQUASH_MSG", "MERGE_MSG", "MERGE_HEAD", "MERGE_MODE"}) {
            ::unlink((*dir + "/" + name).c_str());
        }
    }
}

}  // namespace kelvaran
