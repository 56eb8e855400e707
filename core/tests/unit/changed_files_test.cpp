/*
 * Exercises how the state of a git working tree becomes a list of ChangedFile entries, each with a
 * path, a one-letter status, line counts and a diff. One test feeds literal strings straight to
 * status_letter and count_diff_lines; the others prepare a folder with real git commands and file
 * writes, then pass it to core->changes. Where several files are expected, by_path indexes the
 * result so that the order of the list does not matter. Files that should show up as edited,
 * deleted or renamed are committed first, because the expected letters and counts are measured
 * against the last commit.
 */
#include <gtest/gtest.h>

#include <map>

#include "error/core_error.hpp"
#include "repository_fixture.hpp"
#include "worktree/changed_files.hpp"

using namespace kelvaran;
using kelvaran::testing::commit_file;
using kelvaran::testing::run_git;
using kelvaran::testing::thrown;
using kelvaran::testing::write_file;

namespace {

using ChangedFiles = kelvaran::testing::RepositoryTest;

// emplace keeps the first entry for a path and drops a later one, so size checks on this map count
// distinct paths rather than list entries.
std::map<std::string, ChangedFile> by_path(const std::vector<ChangedFile>& files) {
    std::map<std::string, ChangedFile> map;
    for (const auto& file : files) map.emplace(file.path, file);
    return map;
}

}  // namespace

TEST(ChangedFileParts, StatusLettersAndLineCounts) {
    // When a code has two letters, an added file edited again ("AM") stays "A", but a modified
    // file then deleted ("MD") becomes "D". Copies, conflicts, type changes and the empty code
    // fall back to "M".
    const std::vector<std::pair<std::string, std::string>> letters = {
        {"??", "?"}, {"A", "A"},  {"AM", "A"}, {"R", "R"},  {"RM", "R"}, {"D", "D"}, {"MD", "D"},
        {"M", "M"},  {"MM", "M"}, {"C", "M"},  {"UU", "M"}, {"T", "M"},  {"", "M"},
    };
    for (const auto& [code, letter] : letters) EXPECT_EQ(status_letter(code), letter) << code;

    // Header lines never count; removed "-- x" and added "++ y" lines inside a hunk do.
    std::string diff = "diff --git a/q.sql b/q.sql\nindex 1..2 100644\n--- a/q.sql\n+++ b/q.sql\n@@ -1,3 +1,3 @@\n"
                       " select 1;\n--- old comment\n+++ new comment\n-a\r\n+b\n+c\n\\ No newline at end of file\n"
                       "diff --git a/r b/r\n--- a/r\n+++ b/r\n@@ -1 +0,0 @@\n-r";
    // Added: "++ new comment", "b" and "c". Removed: "-- old comment", "a" and, from the second
    // file, "r", which counts although no newline ends it.
    EXPECT_EQ(count_diff_lines(diff), (LineCounts{3, 3}));
    EXPECT_EQ(count_diff_lines(""), (LineCounts{0, 0}));
    EXPECT_EQ(count_diff_lines("Binary files a/x and b/x differ"), (LineCounts{0, 0}));
}

TEST_F(ChangedFiles, ACleanFolderHasNone) { EXPECT_TRUE(core->changes(root()).empty()); }

TEST_F(ChangedFiles, EveryKindOfChangeWithItsRealNameDiffAndCounts) {
    commit_file(repo, "with space.txt", "one\ntwo\n", "space");
    commit_file(repo, "gone.txt", "g1\ng2\n", "gone");
    commit_file(repo, "old name.txt", "same\n", "rename me");
    commit_file(repo, "[ab].txt", "glob\n", "glob");
    commit_file(repo, "a.txt", "a\n", "a");

    write_file(repo / "with space.txt", "one\n2\n");
    std::filesystem::remove(repo / "gone.txt");
    run_git(repo, {"mv", "old name.txt", "new \"name\".txt"});
    write_file(repo / "[ab].txt", "glob changed\n");
    // Edited as well, so that "[ab].txt" read as a pattern would also match this file and pull its
    // change into the wrong diff.
    write_file(repo / "a.txt", "a changed\n");
    write_file(repo / "quo\"te.txt", "q\n");
    run_git(repo, {"add", "quo\"te.txt"});
    // Left untracked: its diff is expected against /dev/null, with a tab after the name, as git
    // ends a header name that holds a space.
    write_file(repo / "ünï cödé.txt", "1\n2\n3\n");

    struct Expected {
        std::string path;
        std::string status;
        std::uint32_t additions;
        std::uint32_t deletions;
        std::string diff_part;
    };
    const std::vector<Expected> expected = {
        {"with space.txt", "M", 1, 1, "-two\n+2"},
        {"gone.txt", "D", 0, 2, "-g1\n-g2"},
        {"new \"name\".txt", "R", 0, 0, "rename from old name.txt"},
        // The glob-like name stands for itself: a.txt is not in its diff.
        {"[ab].txt", "M", 1, 1, "-glob\n+glob changed"},
        {"a.txt", "M", 1, 1, "+a changed"},
        {"quo\"te.txt", "A", 1, 0, "+q"},
        {"ünï cödé.txt", "?", 3, 0, "--- /dev/null\n+++ b/ünï cödé.txt\t\n@@ -0,0 +1,3 @@\n+1\n+2\n+3\n"},
    };
    auto files = by_path(core->changes(root()));
    // Equal sizes plus a lookup of each expected path also rule out extra entries.
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& want : expected) {
        ASSERT_TRUE(files.contains(want.path)) << want.path;
        const ChangedFile& file = files.at(want.path);
        EXPECT_EQ(file.status, want.status) << want.path;
        EXPECT_EQ(std::make_pair(file.additions, file.deletions), std::make_pair(want.additions, want.deletions))
            << want.path;
        EXPECT_NE(file.diff.find(want.diff_part), std::string::npos) << file.diff;
    }
    EXPECT_EQ(files.at("[ab].txt").diff.find("a.txt"), std::string::npos);
    EXPECT_TRUE(files.at("ünï cödé.txt").diff.ends_with("+3\n"));
}

TEST_F(ChangedFiles, ADiffEndsAsGitWroteIt) {
    commit_file(repo, "crlf.txt", "one\r\n", "crlf");
    write_file(repo / "crlf.txt", "one\r\ntwo  \r\n");
    const std::vector<ChangedFile> files = core->changes(root());
    ASSERT_EQ(files.size(), 1U);
    // The carriage returns and the two spaces after "two" must survive; trimming the diff would
    // break this.
    EXPECT_TRUE(files[0].diff.ends_with("@@ -1 +1,2 @@\n one\r\n+two  \r\n")) << files[0].diff;
}

TEST_F(ChangedFiles, AFolderInsideTheRepositoryListsPathsFromItsTop) {
    commit_file(repo, "sub/tracked.txt", "t\n", "sub");
    write_file(repo / "sub" / "tracked.txt", "t2\n");
    write_file(repo / "sub" / "new.txt", "n\n");
    write_file(repo / "top.txt", "x\ny\n");

    auto files = by_path(core->changes((repo / "sub").string()));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(std::make_pair(files.at("sub/tracked.txt").additions, files.at("sub/tracked.txt").deletions),
              std::make_pair(1u, 1u));
    EXPECT_EQ(files.at("sub/new.txt").additions, 1u);
    // top.txt lies outside the folder that was asked about and is listed all the same.
    EXPECT_EQ(files.at("top.txt").additions, 2u);
}

TEST_F(ChangedFiles, ARepositoryWithoutCommitsListsFilesWithoutTrackedDiffs) {
    std::filesystem::path fresh = dir / "fresh";
    std::filesystem::create_directories(fresh);
    run_git(fresh, {"init", "-q"});
    write_file(fresh / "staged.txt", "s\n");
    run_git(fresh, {"add", "staged.txt"});
    write_file(fresh / "loose.txt", "l\n");

    auto files = by_path(core->changes(fresh.string()));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("staged.txt").status, "A");
    // There is no commit to compare with, so the staged file has a status but an empty diff, while
    // the untracked one still gets its line counted.
    EXPECT_EQ(files.at("staged.txt").diff, "");
    EXPECT_EQ(files.at("loose.txt").additions, 1u);
}

TEST_F(ChangedFiles, OutsideAnyRepositoryGitsMessageIsTheError) {
    std::filesystem::create_directories(dir / "plain");
    // Git searches parent folders too, so this holds only while no folder above dir is a
    // repository.
    CoreError error = thrown<CoreError>([&] { core->changes((dir / "plain").string()); });
    EXPECT_EQ(error.kind, CoreError::Kind::Git);
    EXPECT_NE(error.text.find("not a git repository"), std::string::npos) << error.text;
}
