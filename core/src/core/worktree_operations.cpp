// The Core's git operations: worktrees, their status and merge, changed files, push and
// pull request.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/core.hpp"
#include "error/core_error.hpp"
#include "types/utf8.hpp"
#include "worktree/branch_comparison.hpp"
#include "worktree/changed_files.hpp"
#include "worktree/git_runner.hpp"
#include "worktree/merge_state.hpp"
#include "worktree/pull_request.hpp"
#include "worktree/worktree_list.hpp"
#include "worktree/worktree_slug.hpp"

namespace kelvaran {
namespace {

// Marks the branches the Core looks after: listing filters on it, and merging and branch deletion
// refuse anything else. Branches made under an earlier value would drop out of all three, and the
// error texts below spell the prefix out themselves.
constexpr std::string_view kBranchPrefix = "qv/";

std::string worktrees_folder(const std::string& git_root) { return git_root + "/.qv/worktrees"; }

// A repository may carry ".qv" (or ".qv/worktrees") as a link to anywhere; through it, worktrees
// would be made, and removed with force, outside the repository.
void require_no_linked_folder(const std::string& git_root) {
    // Both levels are checked, since a link at either one leads elsewhere. A folder that does not
    // exist yet is no link and passes.
    for (const std::string& folder : {git_root + "/.qv", worktrees_folder(git_root)}) {
        std::error_code ignored;
        if (std::filesystem::is_symlink(folder, ignored)) {
            throw CoreError::invalid(folder + " is a symbolic link; refusing to use it for worktrees");
        }
    }
}

// Makes `<git root>/.qv/worktrees`; a failure names the folder at fault, such as a ".qv" that is a file.
void make_worktrees_folder(const std::string& git_root) {
    const std::string folder = worktrees_folder(git_root);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) return;
    // Goes from the outer folder inwards, so a ".qv" that is a file is named itself and not the
    // path below it. If neither step is to blame, the system's own message is used.
    for (const std::string& step : {git_root + "/.qv", folder}) {
        std::error_code ignored;
        std::filesystem::file_status status = std::filesystem::status(step, ignored);
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
            throw CoreError::io(step + " is not a folder");
        }
    }
    throw CoreError::io("the worktrees folder " + folder + " cannot be made: " + error.message());
}

// Worktrees are no change of the checkout they lie in: "/.qv/" goes once into the repository's
// own exclude file (local, never committed), which all its worktrees share.
void exclude_worktrees_folder(const std::string& git_root) {
    // The leading slash ties the pattern to the top of the checkout, and the trailing one limits
    // it to folders, so a "docs/.qv" stays visible to git.
    constexpr std::string_view kLine = "/.qv/";
    // The common directory is asked for because in a linked worktree the plain git directory is a
    // private one. Only the final newline is cut, so a path that ends in a space survives.
    std::string common = git_bytes(git_root, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (common.ends_with('\n')) common.pop_back();
    std::filesystem::path info = std::filesystem::path(common) / "info";
    std::filesystem::path exclude = info / "exclude";
    // A missing file reads as empty text, which leads on to the append below, where the file is
    // created.
    std::ifstream in(exclude, std::ios::binary);
    std::string content(std::istreambuf_iterator<char>(in), {});
    for (std::string_view line : text_lines(content))
        if (utf8::trim_white_space(line) == kLine) return;

    std::error_code error;
    std::filesystem::create_directories(info, error);
    if (error) throw CoreError::io(error.message());
    std::ofstream out(exclude, std::ios::binary | std::ios::app);
    // A last line without a newline is ended first: "build" becomes "build", then "/.qv/". Without
    // this the two would join into "build/.qv/" and both rules would be lost.
    out << (content.empty() || content.ends_with('\n') ? "" : "\n") << kLine << '\n';
    // Flushed so that an error held back in the buffer shows in the stream's state before the
    // check.
    out.flush();
    if (!out) throw CoreError::io("cannot write " + exclude.string());
}

// The absolute form of a path, links resolved as far as the path exists, without a
// trailing slash; absent for a text no path can have.
std::optional<std::string> normalized(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return std::nullopt;
    // "/a/./b/" becomes "/a/b", while the root stays "/" because the last character is never cut.
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// For the folder "/r/.qv/worktrees", "/r/.qv/worktrees/fix" is inside, but "/r/.qv/worktrees-old"
// is not, nor is the folder itself. The length test also keeps the index in range. Both paths must
// be normalized first, as ".." is not resolved here.
bool is_inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

// A new branch's base must name a commit; checked where git never reads it as an option.
void require_commit(const std::string& git_root, const std::string& base) {
    // The "^{commit}" suffix makes git follow a tag to its commit and fail for a tree or a blob.
    GitOutput run = git_raw(git_root, {"rev-parse", "--verify", "--quiet", "--end-of-options", base + "^{commit}"});
    if (!run.status.success()) throw CoreError::invalid("base " + base + " is not a commit");
}

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

}  // namespace

WorktreeInfo Core::create_worktree(const std::string& workspace_id, const std::string& name,
                                   const std::optional<std::string>& base) {
    std::string git_root = workspace_git_root(workspace_id);
    // One slug names both the branch and the folder: "fix" gives the branch "qv/fix" and the
    // folder ".qv/worktrees/fix" under the git root.
    std::string slug = worktree_slug(name);
    std::string branch = std::string(kBranchPrefix) + slug;
    std::string folder = worktrees_folder(git_root);
    std::string path = folder + "/" + slug;
    // Comes before anything is written, because creating the folders would follow a link.
    require_no_linked_folder(git_root);

    // An existing branch is checked out as it is; the base applies only to a new one.
    bool branch_exists =
        git_raw(git_root, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).status.success();
    // Checked ahead of the folder and the exclude file, so a wrong base leaves the repository as
    // it was.
    if (!branch_exists && base) require_commit(git_root, *base);

    make_worktrees_folder(git_root);
    exclude_worktrees_folder(git_root);

    if (branch_exists) {
        git(git_root, {"worktree", "add", path, branch});
    } else {
        // The base is the caller's text, so it stands behind --end-of-options, where a leading
        // dash is not read as a switch. The branch cannot start with a dash, thanks to its prefix.
        git(git_root, {"worktree", "add", "-b", branch, "--end-of-options", path, base.value_or("HEAD")});
    }

    WorktreeInfo info{utf8::decode_lossy(path), branch, workspace_id};
    // Sent only after git has succeeded, since git() throws on failure.
    emit(CoreEvent::WorktreeCreated{info});
    return info;
}

std::vector<WorktreeInfo> Core::list_worktrees(const std::string& workspace_id) const {
    std::string git_root = workspace_git_root(workspace_id);
    std::vector<WorktreeInfo> list;
    for (auto& listed : listed_worktrees(git_root)) {
        // A worktree with a detached HEAD has no branch and is skipped, as are worktrees the user
        // made on branches of their own.
        if (listed.branch && listed.branch->starts_with(kBranchPrefix)) {
            list.push_back(WorktreeInfo{std::move(listed.path), std::move(*listed.branch), workspace_id});
        }
    }
    return list;
}

void Core::remove_worktree(const std::string& workspace_id, const std::string& path, bool delete_branch) {
    std::string git_root = workspace_git_root(workspace_id);
    require_no_linked_folder(git_root);

    // Both this path and git's listed ones are normalized before they are compared, so a trailing
    // slash or a linked parent folder does not hide a match.
    std::optional<std::string> target = normalized(path);
    std::error_code ignored;
    // A folder deleted outside the app is still listed by git until pruned; it is removed like any other.
    bool missing = target && !std::filesystem::exists(std::filesystem::symlink_status(*target, ignored));
    auto worktrees = listed_worktrees(git_root);
    auto listed =
        target ? std::find_if(worktrees.begin(), worktrees.end(),
                              [&](const ListedWorktree& worktree) { return normalized(worktree.path) == target; })
               : worktrees.end();
    // A path that could not be normalized ends up here as well, so target holds a value from this
    // point on.
    if (listed == worktrees.end()) {
        throw CoreError::invalid(path + (missing ? " does not exist and" : "") + " is not a worktree of " + git_root);
    }
    // Being listed is not enough, because git also lists the main checkout and worktrees the user
    // keeps elsewhere. The forced removal below must not reach those.
    std::optional<std::string> folder = normalized(worktrees_folder(git_root));
    if (!folder || !is_inside(*target, *folder)) {
        throw CoreError::invalid(path + " is not inside " + worktrees_folder(git_root));
    }
    // The branch as the main checkout's records name it: the worktree's own folder may be gone.
    std::optional<std::string> branch;
    // Settled before the removal: a detached HEAD or a foreign branch is refused while the
    // worktree is still whole.
    if (delete_branch) {
        if (!listed->branch) throw CoreError::invalid(*target + " has no branch checked out (detached HEAD)");
        branch = *listed->branch;
        if (!branch->starts_with(kBranchPrefix)) {
            throw CoreError::invalid("refusing to delete " + *branch + ": not a qv/ branch");
        }
    }

    try {
        // Forced, so uncommitted changes in the worktree go with it. A caller that wants to keep
        // them has to commit first.
        git(git_root, {"worktree", "remove", "--force", *target});
    } catch (const CoreError& error) {
        throw CoreError{error.kind, "could not remove the worktree " + *target +
                                        (missing ? " (its folder no longer exists)" : "") + ": " + error.text};
    }
    try {
        git(git_root, {"worktree", "prune"});
    } catch (const CoreError&) {
        // Pruning only tidies git's records of folders already gone.
    }
    // The branch goes after the worktree, because git will not delete a branch that is still
    // checked out in one. A failure here cannot bring the worktree back, so the message says which
    // half was done.
    if (branch) {
        try {
            // The capital -D deletes the branch even when its commits are merged nowhere.
            git(git_root, {"branch", "-D", *branch});
        } catch (const CoreError& error) {
            throw CoreError{error.kind, "the worktree " + *target + " was removed, but its branch " + *branch +
                                            " was not deleted: " + error.text};
        }
    }
    // Carries the path as the caller wrote it, not the normalized form.
    emit(CoreEvent::WorktreeRemoved{path});
}

std::string Core::commit_worktree(const std::string& path, const std::string& message) const {
    std::string text = trimmed(message);
    if (text.empty()) throw CoreError::invalid("commit message is empty");
    // Asked before staging, so a refusal leaves the index alone. The explicit option lists new
    // files even where the user's git settings hide them; a folder holding just one new file
    // therefore counts as changed.
    if (git(path, {"status", "--porcelain", "--untracked-files=all"}).empty()) {
        throw CoreError::invalid("nothing to commit");
    }
    git(path, {"add", "-A"});
    git(path, {"commit", "-m", text});
    return git(path, {"rev-parse", "HEAD"});
}

WorktreeStatus Core::worktree_status(const std::string& workspace_id, const std::string& path) const {
    std::string git_root = workspace_git_root(workspace_id);
    WorktreeStatus status;
    status.branch = current_branch(path);
    // The base is not remembered from creation: it is whatever branch the main checkout is on now.
    status.base = current_branch(git_root);
    // Run from the git root, which works because worktrees of a repository share its branches.
    AheadBehind counts = ahead_behind(git_root, status.base, status.branch);
    status.ahead = counts.ahead;
    status.behind = counts.behind;
    status.dirty = is_dirty(path, true);
    status.conflicts_with_base = merge_conflicts(git_root, status.base, status.branch);
    return status;
}

// Merges into the branch the main checkout is on, and works in that checkout. All refusals come
// before the first merge command; after it, each failure of the merge or the squash commit passes
// through undo_merge before it is reported.
MergeResult Core::merge_worktree(const std::string& workspace_id, const std::string& path, MergeMode mode,
                                 const std::optional<std::string>& message) {
    std::string git_root = workspace_git_root(workspace_id);
    std::string branch = current_branch(path);
    std::string base = current_branch(git_root);
    if (!branch.starts_with(kBranchPrefix)) throw CoreError::invalid(branch + " is not a qv/ branch");
    if (branch == base) throw CoreError::invalid("the main checkout is on " + branch + " itself");

    std::string git_dir = git_dir_of(git_root).value_or(git_root + "/.git");
    std::error_code ignored;
    if (std::filesystem::exists(git_dir + "/MERGE_HEAD", ignored)) {
        throw CoreError::invalid("the main checkout has a merge in progress; finish or abort it first");
    }
    // Untracked files do not block the merge, changes to tracked ones do. Past this point,
    // whatever is staged in the main checkout comes from the merge.
    if (!git(git_root, {"status", "--porcelain", "--untracked-files=no"}).empty()) {
        throw CoreError::invalid("the main checkout on " + base +
                                 " has uncommitted changes; commit or stash them first");
    }
    if (is_dirty(path, true)) throw CoreError::invalid(branch + " has uncommitted changes; commit them first");
    // A count that cannot be found is treated as 0, so the merge is refused and not tried blindly.
    if (commits_missing_from(git_root, base, branch).value_or(0) == 0) {
        throw CoreError::invalid(branch + " has no commits that " + base + " does not have");
    }

    // Without a message of its own, git's prepared one is used.
    std::vector<std::string> message_args;
    // A message of only spaces trims to nothing and counts as none.
    if (std::string text = trimmed(message.value_or("")); !text.empty()) message_args = {"-m", text};

    GitOutput merge;
    if (mode == MergeMode::Squash) {
        // With --squash git stages the combined changes but makes no commit, which is why a commit
        // of its own follows.
        merge = git_raw(git_root, {"merge", "--squash", branch});
        if (merge.status.success()) {
            std::vector<std::string> commit_args = {"commit", "--no-edit"};
            commit_args.insert(commit_args.end(), message_args.begin(), message_args.end());
            GitOutput commit = git_raw(git_root, commit_args);
            if (!commit.status.success()) {
                // git says "nothing to commit" on standard output only: the branch's changes are in base already.
                bool nothing_staged = git_raw(git_root, {"diff", "--cached", "--quiet"}).status.success();
                // The staged state is read just before this, as undoing the merge would wipe out
                // the evidence.
                undo_merge(git_root);
                if (nothing_staged)
                    throw CoreError::invalid(branch + " has no changes that " + base + " does not have");
                throw CoreError::git(stderr_of(commit.stderr_bytes));
            }
        }
    } else {
        // --no-ff forces a merge commit even where base could simply move forward, so the message
        // has a commit to belong to. --no-edit keeps git from opening an editor.
        std::vector<std::string> merge_args = {"merge", "--no-ff", "--no-edit"};
        merge_args.insert(merge_args.end(), message_args.begin(), message_args.end());
        merge_args.push_back(branch);
        merge = git_raw(git_root, merge_args);
    }

    if (!merge.status.success()) {
        // Read before the undo, which would take the conflict records with it.
        std::vector<std::string> conflicts = unmerged_files(git_root);
        undo_merge(git_root);
        // A failed merge with no unmerged files broke for some other reason, so git's own words
        // are thrown. Only real conflicts are returned as a result, and no merged event is sent
        // for them.
        if (conflicts.empty()) throw CoreError::git(stderr_of(merge.stderr_bytes));
        return MergeResult{std::nullopt, std::move(conflicts)};
    }

    // HEAD of the main checkout is now the commit just made, in squash mode and in merge mode
    // alike.
    std::string commit = git(git_root, {"rev-parse", "HEAD"});
    emit(CoreEvent::WorktreeMerged{workspace_id, path});
    return MergeResult{std::move(commit), {}};
}

std::vector<ChangedFile> Core::changes(const std::string& cwd) const { return changed_files(cwd); }

std::string Core::push_and_pr(const std::string& workspace_id, const std::string& path, const std::string& title,
                              const std::string& body) const {
    std::string git_root = workspace_git_root(workspace_id);
    std::string branch = current_branch(path);
    std::string base = current_branch(git_root);
    // The branch has to be on the remote before a pull request can name it. If a later step
    // throws, the push stays done.
    git_to_remote(path, {"push", "-u", "origin", "--end-of-options", branch});

    // Only the title is trimmed; the body goes through as given, so its layout is kept.
    if (auto gh = gh_binary()) return gh_pr_create(*gh, path, branch, base, trimmed(title), body);
    // Without gh no pull request is made: the caller gets an address built from the origin remote
    // and the two branches.
    return manual_pull_request_address(git(path, {"remote", "get-url", "origin"}), base, branch);
}

bool Core::has_gh() const { return gh_binary().has_value(); }

}  // namespace kelvaran
