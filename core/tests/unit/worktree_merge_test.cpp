/*
 * Checks how a worktree's branch is compared with the main checkout's branch and merged into it,
 * using real git repositories. The fixture makes one worktree on qv/task; the tests build history
 * on both sides with plain git commands, call the core, and then ask git and the file system what
 * really happened. Events are read from sink, which is emptied after setup so that a test sees
 * just its own. Conflicts and failed squashes must leave main's commit, files and merge state as
 * they were.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "error/core_error.hpp"
#include "repository_fixture.hpp"
#include "worktree/branch_comparison.hpp"

using namespace kelvaran;
using kelvaran::testing::commit_file;
using kelvaran::testing::run_git;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::thrown;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;

namespace {

// Gives each test a worktree named task, so its branch is qv/task, made without a base.
class WorktreeMerge : public kelvaran::testing::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        worktree = core->create_worktree(workspace_id, "task", std::nullopt).path;
        // Creating the worktree emits an event of its own, which would break the tests that expect
        // an empty sink.
        sink->events.clear();
    }

    // Two files that the worktree and the main checkout both change.
    void make_conflicts() {
        // The base versions are committed on main and merged into the worktree first, so both
        // sides later change a common ancestor. With no commits on the task branch yet, that merge
        // is a fast-forward and adds nothing to the counts: afterwards the branch is three commits
        // ahead and two behind. The space and the ü in the names catch git output that is split at
        // spaces or left in quoted form.
        commit_file(repo, "a b.txt", "base\n", "base a");
        commit_file(repo, "ü.txt", "base\n", "base u");
        run_git(worktree, {"merge", "-q", "main"});
        commit_file(worktree, "a b.txt", "ours\n", "task a");
        commit_file(worktree, "ü.txt", "ours\n", "task u");
        commit_file(worktree, "clean.txt", "c\n", "task clean");
        commit_file(repo, "a b.txt", "theirs\n", "main a");
        commit_file(repo, "ü.txt", "theirs\n", "main u");
    }

    // Porcelain status does not say that a merge is under way, so the files in which git keeps
    // that state are looked for one by one. Untracked files are left out because they are no trace
    // of a merge.
    void expect_main_checkout_clean() {
        EXPECT_EQ(run_git(repo, {"status", "--porcelain", "--untracked-files=no"}), "");
        std::filesystem::path git_dir = repo / ".git";
        for (const char* file : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "SQUASH_MSG"})
            EXPECT_FALSE(std::filesystem::exists(git_dir / file)) << file;
    }

    std::string worktree;
};

}  // namespace

TEST(BranchComparison, CountsAndQuotedOutput) {
    // The text has the counts in the opposite order to the struct: left 2 and right 1 become {1,
    // 2}.
    EXPECT_EQ(parse_left_right_counts("2\t1"), (AheadBehind{1, 2}));
    // Leading white space and a third word are tolerated, and 4294967295 is the largest value that
    // fits in 32 bits.
    EXPECT_EQ(parse_left_right_counts(" 0 4294967295 extra"), (AheadBehind{4294967295u, 0}));
    EXPECT_EQ(thrown<CoreError>([] { parse_left_right_counts("1"); }),
              CoreError::git("unexpected rev-list output: \"1\""));
    // One more than the 32-bit maximum has to be an error; wrapped round it would read as 0.
    EXPECT_EQ(thrown<CoreError>([] { parse_left_right_counts("4294967296 0"); }).kind, CoreError::Kind::Git);
    EXPECT_EQ(thrown<CoreError>([] { parse_left_right_counts("-1 +2"); }).kind, CoreError::Kind::Git);
    EXPECT_EQ(thrown<CoreError>([] { parse_left_right_counts("\"x\"\t\x1b\n"); }),
              CoreError::git("unexpected rev-list output: \"\\\"x\\\"\\t\\u{1b}\\n\""));
    EXPECT_EQ(parse_count("12"), 12u);
    EXPECT_EQ(parse_count(""), std::nullopt);
    // A single count is read more strictly than the pair: even a trailing space makes it no
    // number.
    EXPECT_EQ(parse_count("1 "), std::nullopt);
}

TEST_F(WorktreeMerge, StatusCountsCommitsBothWaysAndSeesUntrackedFiles) {
    commit_file(worktree, "w.txt", "w\n", "w");
    commit_file(repo, "m1.txt", "1\n", "m1");
    commit_file(repo, "m2.txt", "2\n", "m2");
    WorktreeStatus status = core->worktree_status(workspace_id, worktree);
    // The empty list says that the dry run found no conflicts, which is a different answer from
    // nullopt, where it could not be run.
    EXPECT_EQ(status, (WorktreeStatus{"qv/task", "main", 1, 2, false, std::vector<std::string>{}}));

    write_file(std::filesystem::path(worktree) / "untracked.txt", "u\n");
    EXPECT_TRUE(core->worktree_status(workspace_id, worktree).dirty);
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(WorktreeMerge, StatusListsExactlyTheFilesTheDryRunConflictsOn) {
    make_conflicts();
    auto status = core->worktree_status(workspace_id, worktree);
    // clean.txt is missing from the list because only the worktree changed it.
    EXPECT_EQ(status.conflicts_with_base, (std::vector<std::string>{"a b.txt", "ü.txt"}));
    EXPECT_EQ(status.ahead, 3u);
    EXPECT_EQ(status.behind, 2u);
}

TEST_F(WorktreeMerge, AGitWithoutTheDryRunLeavesConflictsUndetermined) {
    // A git in front of the real one that answers merge-tree as versions before 2.38 do.
    std::string real_git = run_git(repo, {"--exec-path"}) + "/git";
    // The script expects the subcommand as the third argument, so it relies on the core putting
    // exactly two arguments before it. Everything else goes on to the real git by its full path; a
    // bare git would find this script again.
    write_script(dir / "old-git" / "git",
                 "if [ \"$3\" = merge-tree ]; then echo 'usage: git merge-tree <base-tree> <branch1> <branch2>' >&2; "
                 "exit 129; fi\nexec '" +
                     real_git + "' \"$@\"");
    ScopedEnvironment env;
    // The script's folder goes first in PATH so that a search for git finds it before the real
    // one.
    env.set("PATH", (dir / "old-git").string() + ":" + std::getenv("PATH"));
    auto status = core->worktree_status(workspace_id, worktree);
    EXPECT_EQ(status.conflicts_with_base, std::nullopt);
    EXPECT_EQ(status.branch, "qv/task");

    // Here the dry run is known but breaks, with status 128 and not the usage status 129. That
    // must not pass for an old git: the whole call fails with git's message.
    write_script(dir / "old-git" / "git",
                 "if [ \"$3\" = merge-tree ]; then echo 'fatal: broken' >&2; exit 128; fi\nexec '" + real_git +
                     "' \"$@\"");
    EXPECT_EQ(thrown<CoreError>([&] { core->worktree_status(workspace_id, worktree); }),
              CoreError::git("fatal: broken"));
}

TEST_F(WorktreeMerge, ADetachedCheckoutOnEitherSideIsRefused) {
    commit_file(worktree, "w.txt", "w\n", "w");
    // With the main checkout detached there is no base branch to compare with or merge into, so
    // both calls give the same error.
    run_git(repo, {"checkout", "-q", "--detach"});
    CoreError detached = CoreError::invalid(root() + " has no branch checked out (detached HEAD)");
    EXPECT_EQ(thrown<CoreError>([&] { core->worktree_status(workspace_id, worktree); }), detached);
    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Merge, std::nullopt); }),
              detached);
    // The main checkout goes back to its branch first, so the worktree is the only detached side
    // and the error has to name its path.
    run_git(repo, {"checkout", "-q", "main"});
    run_git(worktree, {"checkout", "-q", "--detach"});
    EXPECT_EQ(thrown<CoreError>([&] { core->worktree_status(workspace_id, worktree); }),
              CoreError::invalid(worktree + " has no branch checked out (detached HEAD)"));
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(WorktreeMerge, MergeKeepsTheHistoryUnderOneMergeCommit) {
    commit_file(worktree, "w1.txt", "1\n", "w1");
    commit_file(worktree, "w2.txt", "2\n", "w2");
    write_file(repo / "untracked-in-main.txt", "u\n");  // does not block a merge

    // A message of nothing but white space counts as no message, so the subject below is the
    // default one.
    MergeResult result = core->merge_worktree(workspace_id, worktree, MergeMode::Merge, std::string(" \t "));
    ASSERT_TRUE(result.commit);
    EXPECT_TRUE(result.conflicts.empty());
    EXPECT_EQ(*result.commit, run_git(repo, {"rev-parse", "main"}));
    // Two 40-digit hashes and the space between them make 81 characters. Main has not moved since
    // the branch was made, so a plain git merge would fast-forward and show a single parent.
    EXPECT_EQ(run_git(repo, {"log", "-1", "--format=%P"}).size(), 81u);  // two parents
    EXPECT_EQ(run_git(repo, {"log", "-1", "--format=%s"}), "Merge branch 'qv/task'");
    EXPECT_EQ(sink->events, (std::vector<CoreEvent>{CoreEvent::WorktreeMerged{workspace_id, worktree}}));
    EXPECT_TRUE(std::filesystem::exists(worktree));
}

TEST_F(WorktreeMerge, SquashPutsTheBranchIntoOneNewCommit) {
    std::string before = run_git(repo, {"rev-parse", "main"});
    for (const char* file : {"s1.txt", "s2.txt", "s3.txt"}) commit_file(worktree, file, "s\n", file);

    MergeResult result =
        core->merge_worktree(workspace_id, worktree, MergeMode::Squash, std::string("  Squashed task \n"));
    ASSERT_TRUE(result.commit);
    // The only parent is the old tip of main, so this is an ordinary commit and not a merge; the
    // message has lost its outer white space.
    EXPECT_EQ(run_git(repo, {"log", "-1", "--format=%H %P %s"}), *result.commit + " " + before + " Squashed task");
    EXPECT_EQ(run_git(repo, {"rev-list", "--count", before + "..main"}), "1");
    // A squash does not join the histories, so the branch's three commits still count as missing
    // from main.
    EXPECT_EQ(run_git(repo, {"rev-list", "--count", "main..qv/task"}), "3");
    EXPECT_TRUE(std::filesystem::exists(repo / "s3.txt"));
    expect_main_checkout_clean();
    EXPECT_EQ(sink->events.size(), 1u);
}

TEST_F(WorktreeMerge, AFailingSquashCommitIsUndone) {
    // This commit has to come before the hook is set: linked worktrees share the repository's
    // configuration, so the hook would stop it too.
    commit_file(worktree, "w.txt", "w\n", "w");
    std::string before = run_git(repo, {"rev-parse", "main"});
    // Git runs this hook when the squashed changes are already staged, so the failure comes with
    // the main checkout altered and something to undo.
    write_script(dir / "hooks" / "pre-commit", "echo 'hook says no' >&2; exit 1");
    run_git(repo, {"config", "core.hooksPath", (dir / "hooks").string()});

    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Squash, std::nullopt); }),
              CoreError::git("hook says no"));
    EXPECT_EQ(run_git(repo, {"rev-parse", "main"}), before);
    // The squash had brought this file into the main checkout; undoing it has to delete the file,
    // not just unstage it.
    EXPECT_FALSE(std::filesystem::exists(repo / "w.txt"));
    expect_main_checkout_clean();
    EXPECT_TRUE(sink->events.empty());
}

// The branch has commits main lacks, but squashed they change nothing: git's commit then fails
// with its reason on standard output and nothing on standard error.
TEST_F(WorktreeMerge, ASquashThatChangesNothingSaysSo) {
    // The setups run one after the other in the same repository. The second starts with same.txt
    // committed on both sides, which still makes no difference between the two trees.
    const std::vector<std::pair<const char*, std::function<void()>>> setups = {
        {"main made the same change",
         [&] {
             commit_file(worktree, "same.txt", "s\n", "task same");
             commit_file(repo, "same.txt", "s\n", "main same");
         }},
        {"the branch undid its own change",
         [&] {
             commit_file(worktree, "undone.txt", "u\n", "add");
             run_git(worktree, {"rm", "-q", "undone.txt"});
             run_git(worktree, {"commit", "-q", "-m", "remove"});
         }},
    };
    for (const auto& [name, setup] : setups) {
        SCOPED_TRACE(name);
        setup();
        std::string before = run_git(repo, {"rev-parse", "main"});
        EXPECT_EQ(
            thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Squash, std::nullopt); }),
            CoreError::invalid("qv/task has no changes that main does not have"));
        EXPECT_EQ(run_git(repo, {"rev-parse", "main"}), before);
        expect_main_checkout_clean();
    }
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(WorktreeMerge, ConflictsAreReportedWithTheMainCheckoutRestored) {
    make_conflicts();
    std::string main_before = run_git(repo, {"rev-parse", "main"});
    // The modes share one repository, so the squash also shows that the merge before it left
    // nothing behind that would block it.
    for (MergeMode mode : {MergeMode::Merge, MergeMode::Squash}) {
        MergeResult result = core->merge_worktree(workspace_id, worktree, mode, std::nullopt);
        // Conflicts come back as a result without a commit, not as an exception.
        EXPECT_EQ(result, (MergeResult{std::nullopt, {"a b.txt", "ü.txt"}}));
        EXPECT_EQ(run_git(repo, {"rev-parse", "main"}), main_before);
        // clean.txt merges without conflict, so a merge left half done would show it here.
        EXPECT_FALSE(std::filesystem::exists(repo / "clean.txt"));
        expect_main_checkout_clean();
    }
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(WorktreeMerge, RefusalsComeBeforeAnyMerge) {
    // This has to run before the branch gets its first commit, because having none is the reason
    // for the refusal.
    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Merge, std::nullopt); }),
              CoreError::invalid("qv/task has no commits that main does not have"));

    commit_file(worktree, "w.txt", "w\n", "w");
    // An untracked file is enough to refuse when it lies in the worktree; in the main checkout it
    // does not block a merge.
    write_file(std::filesystem::path(worktree) / "loose.txt", "l\n");
    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Merge, std::nullopt); }),
              CoreError::invalid("qv/task has uncommitted changes; commit them first"));
    // Each cause is cleared before the next is set up, so that one refusal cannot answer for
    // another.
    std::filesystem::remove(std::filesystem::path(worktree) / "loose.txt");

    write_file(repo / "README.md", "changed\n");
    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Squash, std::nullopt); }),
              CoreError::invalid("the main checkout on main has uncommitted changes; commit or stash them first"));
    run_git(repo, {"checkout", "--", "README.md"});

    // A MERGE_HEAD that names a real commit is how git itself marks a merge in progress. Writing
    // it by hand changes no tracked file, so the refusal for uncommitted changes does not come
    // first.
    write_file(repo / ".git" / "MERGE_HEAD", run_git(repo, {"rev-parse", "HEAD"}) + "\n");
    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, worktree, MergeMode::Merge, std::nullopt); }),
              CoreError::invalid("the main checkout has a merge in progress; finish or abort it first"));
    std::filesystem::remove(repo / ".git" / "MERGE_HEAD");

    run_git(repo, {"worktree", "add", "-q", "-b", "feature", (dir / "feature").string()});
    // With a commit of its own and no loose files, the branch can be refused for its name alone.
    commit_file(dir / "feature", "f.txt", "f\n", "f");
    EXPECT_EQ(thrown<CoreError>([&] {
                  core->merge_worktree(workspace_id, (dir / "feature").string(), MergeMode::Merge, std::nullopt);
              }),
              CoreError::invalid("feature is not a qv/ branch"));

    // The main checkout is passed as the worktree here. Its branch needs the qv/ prefix, or the
    // refusal above would answer first; the merge would then be of a branch into itself.
    run_git(repo, {"checkout", "-q", "-b", "qv/main-work"});
    EXPECT_EQ(thrown<CoreError>([&] { core->merge_worktree(workspace_id, root(), MergeMode::Merge, std::nullopt); }),
              CoreError::invalid("the main checkout is on qv/main-work itself"));
    EXPECT_TRUE(sink->events.empty());
}
