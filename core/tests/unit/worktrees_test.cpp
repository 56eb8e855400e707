/*
 * Follows worktrees through the core from creation under .qv/worktrees on a qv/ branch, through
 * listing and committing, to removal, with real git underneath. What the core returns or throws is
 * compared with what git and the file system show, and with the events that sink collects in
 * order. Many cases are refusals: an unusable name, base, path or folder has to give an exact
 * error and leave folders, branches and git's records alone. Some tests empty sink after their
 * setup so that only the calls under test can fill it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "error/core_error.hpp"
#include "repository_fixture.hpp"

using namespace kelvaran;
using kelvaran::testing::commit_file;
using kelvaran::testing::read_file;
using kelvaran::testing::run_git;
using kelvaran::testing::thrown;
using kelvaran::testing::write_file;

namespace {

// Adds questions put to git directly, so that the tests need not trust the core's own listing.
class Worktrees : public kelvaran::testing::RepositoryTest {
protected:
    // Git succeeds and prints nothing when no branch matches, so empty output means that the
    // branch does not exist.
    bool branch_exists(const std::string& branch) const { return !run_git(repo, {"branch", "--list", branch}).empty(); }
    // In porcelain form each worktree's block opens with a line such as "worktree /some/path", and
    // the path starts after those 9 characters. The main checkout is listed as well, so a
    // repository with one added worktree gives two paths.
    std::vector<std::string> git_worktree_paths() const {
        std::vector<std::string> paths;
        std::istringstream listing(run_git(repo, {"worktree", "list", "--porcelain"}));
        for (std::string line; std::getline(listing, line);)
            if (line.starts_with("worktree ")) paths.push_back(line.substr(9));
        return paths;
    }
};

}  // namespace

TEST_F(Worktrees, CreateListCommitAndRemove) {
    WorktreeInfo info = core->create_worktree(workspace_id, "Fix: Login page (beta)", std::nullopt);
    std::string path = worktree_path("fix-login-page-beta").string();
    EXPECT_EQ(info, (WorktreeInfo{path, "qv/fix-login-page-beta", workspace_id}));
    EXPECT_EQ(run_git(path, {"rev-parse", "--abbrev-ref", "HEAD"}), "qv/fix-login-page-beta");
    // Without a base the new branch starts at the commit the main checkout is on.
    EXPECT_EQ(run_git(path, {"rev-parse", "HEAD"}), run_git(repo, {"rev-parse", "main"}));

    // Only qv/ branches are listed: not the main checkout, not a detached worktree, not another branch.
    run_git(repo, {"worktree", "add", "-q", "--detach", (dir / "detached").string()});
    run_git(repo, {"worktree", "add", "-q", "-b", "feature", (dir / "feature").string()});
    core->create_worktree(workspace_id, "second", std::nullopt);
    EXPECT_EQ(core->list_worktrees(workspace_id),
              (std::vector<WorktreeInfo>{info, {worktree_path("second").string(), "qv/second", workspace_id}}));

    // The message is good and the worktree is fresh, so the lack of changes is the only thing that
    // can fail.
    EXPECT_EQ(thrown<CoreError>([&] { core->commit_worktree(path, "tidy"); }), CoreError::invalid("nothing to commit"));
    // Now there is something to commit, which leaves the blank message as the only fault.
    write_file(std::filesystem::path(path) / "new file.txt", "x\n");
    EXPECT_EQ(thrown<CoreError>([&] { core->commit_worktree(path, " \n\t "); }),
              CoreError::invalid("commit message is empty"));
    std::string commit = core->commit_worktree(path, "  Add a file \n");
    EXPECT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{40}"))) << commit;
    EXPECT_EQ(run_git(path, {"log", "-1", "--format=%H %s"}), commit + " Add a file");
    // The new file was untracked, so an empty status shows that the commit took it in without a
    // separate add.
    EXPECT_EQ(run_git(path, {"status", "--porcelain"}), "");

    // The worktree now has a loose file, and its branch has a commit that main lacks. By default
    // git refuses to remove the one and to delete the other; asked to delete the branch, the core
    // does both.
    write_file(std::filesystem::path(path) / "uncommitted.txt", "y\n");
    core->remove_worktree(workspace_id, path, true);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(branch_exists("qv/fix-login-page-beta"));
    // A trailing slash still finds the worktree, and the event below repeats the path just as the
    // caller wrote it. With false the branch stays.
    core->remove_worktree(workspace_id, worktree_path("second").string() + "/", false);
    EXPECT_TRUE(branch_exists("qv/second"));

    std::vector<CoreEvent> expected = {
        CoreEvent::WorktreeCreated{info},
        CoreEvent::WorktreeCreated{{worktree_path("second").string(), "qv/second", workspace_id}},
        CoreEvent::WorktreeRemoved{path},
        CoreEvent::WorktreeRemoved{worktree_path("second").string() + "/"},
    };
    EXPECT_EQ(sink->events, expected);
}

TEST_F(Worktrees, ANameInUseFailsAndALeftBranchIsCheckedOutAgain) {
    auto first = core->create_worktree(workspace_id, "task", std::nullopt);
    write_file(std::filesystem::path(first.path) / "work.txt", "w\n");
    std::string work = core->commit_worktree(first.path, "work");

    // "Task" and "task" give the same slug, so this asks for a branch and a folder that are in
    // use.
    CoreError again = thrown<CoreError>([&] { core->create_worktree(workspace_id, "Task", std::nullopt); });
    EXPECT_EQ(again.kind, CoreError::Kind::Git);
    EXPECT_NE(again.text.find("already"), std::string::npos) << again.text;
    // The one event is from the first creation; the failed one adds none.
    EXPECT_EQ(sink->events.size(), 1u);

    core->remove_worktree(workspace_id, first.path, false);
    // The branch left behind comes back with its commit; the base does not apply to it.
    auto reused = core->create_worktree(workspace_id, "task", "no-such-base");
    EXPECT_EQ(reused, first);
    EXPECT_EQ(run_git(reused.path, {"rev-parse", "HEAD"}), work);
}

TEST_F(Worktrees, BaseMustNameACommitAndIsNeverAnOption) {
    std::string first = run_git(repo, {"rev-parse", "HEAD"});
    commit_file(repo, "b.txt", "b\n", "second");

    // A base may be any expression that git resolves to a commit, not just a branch name.
    auto from_first = core->create_worktree(workspace_id, "old", "HEAD~1");
    EXPECT_EQ(run_git(from_first.path, {"rev-parse", "HEAD"}), first);

    // The values with leading hyphens would be read as options if they reached git unchecked;
    // --detach, for one, asks for a worktree without a branch. HEAD:README.md does name an object,
    // but a file's content and not a commit.
    for (const std::string base : {"no-such-branch", "--orphan", "-q", "--detach", "HEAD:README.md"}) {
        EXPECT_EQ(thrown<CoreError>([&] { core->create_worktree(workspace_id, "bad", base); }),
                  CoreError::invalid("base " + base + " is not a commit"));
    }
    EXPECT_FALSE(branch_exists("qv/bad"));
    EXPECT_FALSE(std::filesystem::exists(worktree_path("bad")));
    // The single entry is the worktree "old", so the refused creations left no folder under any
    // name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(repo / ".qv" / "worktrees"), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(repo / "--orphan"));
    // These are the main checkout and "old".
    EXPECT_EQ(git_worktree_paths().size(), 2u);
}

TEST_F(Worktrees, EmptyNamesAndUnknownWorkspacesFailBeforeAnyChange) {
    // Hyphens and spaces alone leave nothing for a slug.
    EXPECT_EQ(thrown<CoreError>([&] { core->create_worktree(workspace_id, " - ", std::nullopt); }),
              CoreError::invalid("worktree name is empty"));
    EXPECT_EQ(thrown<CoreError>([&] { core->create_worktree("nope", "x", std::nullopt); }),
              CoreError::not_found("workspace nope"));
    // A plain folder can be opened as a workspace; only the worktree call asks for a repository.
    auto plain = core->open_workspace(dir.path().string());
    EXPECT_EQ(thrown<CoreError>([&] { core->list_worktrees(plain.id); }),
              CoreError::invalid("workspace " + dir.path().string() + " is not a git repository"));
    // Even the empty parent folder must not appear before the arguments have been accepted.
    EXPECT_FALSE(std::filesystem::exists(repo / ".qv"));
}

// Every refusal leaves the folder, its branch and git's records as they were, and emits nothing.
TEST_F(Worktrees, RemovalRefusesAnythingButItsOwnWorktrees) {
    auto ours = core->create_worktree(workspace_id, "ours", std::nullopt);
    // A folder in the right place that git has no record of.
    std::filesystem::path stray = worktree_path("stray");
    std::filesystem::create_directories(stray);
    write_file(stray / "keep.txt", "k\n");
    // Three worktrees that git does know, each odd in its own way: one on a branch without the qv/
    // prefix, one with the prefix but outside .qv/worktrees, and one in the right place with no
    // branch at all.
    run_git(repo, {"worktree", "add", "-q", "-b", "feature", worktree_path("feature").string()});
    run_git(repo, {"worktree", "add", "-q", "-b", "qv/outside", (dir / "outside").string()});
    run_git(repo, {"worktree", "add", "-q", "--detach", worktree_path("detached").string()});
    auto worktrees_before = git_worktree_paths();
    sink->events.clear();

    const std::string root_folder = root() + "/.qv/worktrees";
    struct Refusal {
        std::string path;
        bool delete_branch;
        CoreError error;
    };
    // The wording depends on whether the folder exists, as stray and elsewhere show. The feature
    // worktree is refused because its branch would be deleted too; the same path goes through
    // further down with false. The last path has a null byte in it, and the length 2 keeps that
    // byte and the x in the string. Cut off at the null it would name the worktree "ours", which
    // has to survive.
    const std::vector<Refusal> refusals = {
        {stray.string(), false, CoreError::invalid(stray.string() + " is not a worktree of " + root())},
        {(dir / "elsewhere").string(), false,
         CoreError::invalid((dir / "elsewhere").string() + " does not exist and is not a worktree of " + root())},
        {"", false, CoreError::invalid(" is not a worktree of " + root())},
        {root(), false, CoreError::invalid(root() + " is not inside " + root_folder)},
        {(dir / "outside").string(), true,
         CoreError::invalid((dir / "outside").string() + " is not inside " + root_folder)},
        {worktree_path("feature").string(), true, CoreError::invalid("refusing to delete feature: not a qv/ branch")},
        {worktree_path("detached").string(), true,
         CoreError::invalid(worktree_path("detached").string() + " has no branch checked out (detached HEAD)")},
        {worktree_path("ours").string() + std::string("\0x", 2), false,
         CoreError::invalid(worktree_path("ours").string() + std::string("\0x", 2) + " is not a worktree of " +
                            root())},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(thrown<CoreError>([&] { core->remove_worktree(workspace_id, refusal.path, refusal.delete_branch); }),
                  refusal.error)
            << refusal.path;
    }
    // One comparison after the loop covers every refusal, since a worktree removed by any of them
    // would be missing here.
    EXPECT_EQ(git_worktree_paths(), worktrees_before);
    EXPECT_TRUE(std::filesystem::exists(stray / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ours.path) / "README.md"));
    EXPECT_TRUE(std::filesystem::exists(worktree_path("feature") / "README.md"));
    EXPECT_TRUE(branch_exists("feature"));
    EXPECT_TRUE(branch_exists("qv/outside"));
    EXPECT_TRUE(sink->events.empty());

    // A worktree under .qv/worktrees on another branch goes when its branch is kept.
    core->remove_worktree(workspace_id, worktree_path("feature").string(), false);
    EXPECT_FALSE(std::filesystem::exists(worktree_path("feature")));
    // Keeping the branch is what made the removal allowed, so it has to be there still.
    EXPECT_TRUE(branch_exists("feature"));
}

// A worktree whose folder was deleted outside the app is still git's: it goes with its branch,
// which the main checkout's records name. A removal that fails names the folder, and says when it
// is gone.
TEST_F(Worktrees, AWorktreeWhoseFolderWasDeletedIsRemovedWithItsBranch) {
    auto gone = core->create_worktree(workspace_id, "gone", std::nullopt);
    std::filesystem::remove_all(gone.path);
    sink->events.clear();
    core->remove_worktree(workspace_id, gone.path, true);
    EXPECT_FALSE(branch_exists("qv/gone"));
    // Only the main checkout is left, so git's record went as well, although there was no folder
    // to delete.
    EXPECT_EQ(git_worktree_paths().size(), 1u);
    EXPECT_EQ(sink->events, std::vector<CoreEvent>{CoreEvent::WorktreeRemoved{gone.path}});

    // Git no longer knows a folder it has pruned: the error says the folder is missing.
    EXPECT_EQ(thrown<CoreError>([&] { core->remove_worktree(workspace_id, gone.path, true); }),
              CoreError::invalid(gone.path + " does not exist and is not a worktree of " + root()));

    // A locked worktree is not removed, with its folder or without: the error names the folder.
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted);
        std::string name = deleted ? "locked-gone" : "locked";
        auto locked = core->create_worktree(workspace_id, name, std::nullopt);
        // Git removes a locked worktree only when forced twice, and pruning passes over it, so the
        // record stays even when the folder is gone.
        run_git(repo, {"worktree", "lock", "--reason", "on a stick", locked.path});
        if (deleted) std::filesystem::remove_all(locked.path);
        sink->events.clear();
        CoreError error = thrown<CoreError>([&] { core->remove_worktree(workspace_id, locked.path, true); });
        EXPECT_EQ(error.kind, CoreError::Kind::Git);
        // Everything up to the colon is the core's own text and is compared exactly; git's message
        // follows it.
        std::string opening =
            "could not remove the worktree " + locked.path + (deleted ? " (its folder no longer exists)" : "") + ": ";
        EXPECT_TRUE(error.text.starts_with(opening)) << error.text;
        EXPECT_NE(error.text.find("locked"), std::string::npos) << error.text;
        // The call asked for the branch to be deleted, but a failed removal must not get that far.
        EXPECT_TRUE(branch_exists("qv/" + name));
        EXPECT_TRUE(sink->events.empty());
    }
}

// A ".qv" that is a file leaves no room for worktrees: the error says which folder is not one.
TEST_F(Worktrees, AWorktreesFolderThatCannotBeMadeIsNamed) {
    // The file stands in the way first at the upper level and then at the lower one, and the error
    // has to name the level that is blocked.
    for (const std::string blocker : {".qv", ".qv/worktrees"}) {
        SCOPED_TRACE(blocker);
        // The first round leaves .qv as a file, and the second could not make a folder there.
        std::filesystem::remove_all(repo / ".qv");
        // For .qv the parent is the repository itself and nothing is made; for .qv/worktrees this
        // makes .qv.
        std::filesystem::create_directories((repo / blocker).parent_path());
        write_file(repo / blocker, "not a folder\n");
        EXPECT_EQ(thrown<CoreError>([&] { core->create_worktree(workspace_id, "fix", std::nullopt); }),
                  CoreError::io(root() + "/" + blocker + " is not a folder"));
        // A creation that fails for want of a folder must not leave its branch behind.
        EXPECT_FALSE(branch_exists("qv/fix"));
    }
}

// A repository may carry .qv, or .qv/worktrees, as a link to anywhere: no worktree is made through
// it, and none is removed through it, even one that git lists there.
TEST_F(Worktrees, ALinkedWorktreesFolderIsNeverUsed) {
    std::filesystem::path outside = dir / "outside";
    struct Link {
        std::filesystem::path link;
        std::filesystem::path target;
    };
    // Either .qv or the worktrees folder inside it is the link. Both ways .qv/worktrees ends up at
    // outside/worktrees.
    const std::vector<Link> links = {{repo / ".qv", outside}, {repo / ".qv" / "worktrees", outside / "worktrees"}};
    for (std::size_t i = 0; i < links.size(); ++i) {
        const Link& link = links[i];
        SCOPED_TRACE(link.link.string());
        // This deletes the link from the round before and not what it points to, so the earlier
        // worktree stays in place outside.
        std::filesystem::remove_all(repo / ".qv");
        std::filesystem::create_directories(link.link.parent_path());
        std::filesystem::create_directories(link.target);
        std::filesystem::create_directory_symlink(link.target, link.link);
        // The number keeps the rounds apart, since the first round's worktree and branch still
        // exist in the second.
        std::filesystem::path there = outside / "worktrees" / ("there-" + std::to_string(i));
        run_git(repo, {"worktree", "add", "-q", "-b", "qv/there-" + std::to_string(i), there.string()});
        auto worktrees_before = git_worktree_paths();
        sink->events.clear();

        CoreError refusal =
            CoreError::invalid(link.link.string() + " is a symbolic link; refusing to use it for worktrees");
        EXPECT_EQ(thrown<CoreError>([&] { core->create_worktree(workspace_id, "new", std::nullopt); }), refusal);
        // The same folder as there, reached through the link. Git lists it and its branch starts
        // with qv/, so the link is the only reason to refuse.
        std::filesystem::path through_link = worktree_path("there-" + std::to_string(i));
        for (bool delete_branch : {false, true}) {
            EXPECT_EQ(
                thrown<CoreError>([&] { core->remove_worktree(workspace_id, through_link.string(), delete_branch); }),
                refusal);
        }
        // Made through the link, the new worktree would have landed here, outside the repository.
        EXPECT_FALSE(std::filesystem::exists(outside / "worktrees" / "new"));
        EXPECT_FALSE(branch_exists("qv/new"));
        EXPECT_TRUE(std::filesystem::exists(there / "README.md"));
        EXPECT_TRUE(branch_exists("qv/there-" + std::to_string(i)));
        EXPECT_EQ(git_worktree_paths(), worktrees_before);
        EXPECT_TRUE(sink->events.empty());
    }
}

// Worktrees never show as untracked files of the checkout they lie in, wherever the repository
// keeps its git folder; the exclude line is written once, after what the file held.
TEST_F(Worktrees, WorktreesAreNoChangeOfTheCheckoutTheyLieIn) {
    std::filesystem::path separate = dir / "separate";
    std::filesystem::create_directories(separate);
    // In this layout .git is a file that points to the real git folder, so an exclude file cannot
    // be found by adding info/exclude to the checkout's .git.
    run_git(separate, {"init", "-q", "-b", "main", "--separate-git-dir", (dir / "separate.git").string()});
    run_git(separate, {"config", "user.name", "Test"});
    run_git(separate, {"config", "user.email", "test@example.com"});
    commit_file(separate, "a.txt", "a\n", "first");
    run_git(repo, {"worktree", "add", "-q", "-b", "linked", (dir / "linked").string()});
    // The last line has no newline on purpose: text appended as it is would turn *.log into
    // *.log/.qv/ and spoil both patterns.
    write_file(repo / ".git" / "info" / "exclude", "# mine\n*.log");

    struct Layout {
        const char* name;
        std::filesystem::path checkout;
    };
    const std::vector<Layout> layouts = {
        {"main checkout", repo},
        {"git folder elsewhere", separate},
        {"linked worktree", dir / "linked"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::string id = core->open_workspace(layout.checkout.string()).id;
        // The second worktree finds the exclude line already written and must not add it again.
        for (const char* name : {"one", "two"}) {
            // The layout's name is part of the worktree's name because the main checkout and the
            // linked one share their branches; a plain "one" would clash in the third round.
            auto info = core->create_worktree(id, std::string(layout.name) + " " + name, std::nullopt);
            write_file(std::filesystem::path(info.path) / "work.txt", "w\n");
        }
        // Without the exclude line, the worktrees under .qv would be listed here as untracked.
        EXPECT_EQ(run_git(layout.checkout, {"status", "--porcelain", "--untracked-files=all"}), "");
    }
    // The linked worktree shares the main repository's exclude file.
    EXPECT_EQ(read_file(repo / ".git" / "info" / "exclude"), "# mine\n*.log\n/.qv/\n");
    // Git may have filled this file from its template when the repository was made, so only the
    // end is compared.
    std::string separate_exclude = read_file(dir / "separate.git" / "info" / "exclude");
    EXPECT_TRUE(separate_exclude.ends_with("/.qv/\n")) << separate_exclude;
    // The search gives the first match, and "/.qv/" with its newline is 6 characters long. A first
    // match 6 characters from the end therefore means that the line is there once.
    EXPECT_EQ(separate_exclude.find("/.qv/"), separate_exclude.size() - 6) << separate_exclude;
}
