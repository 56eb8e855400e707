/*
 * Runs real git commands in a temporary repository and checks what the wrapper makes of their
 * output, exit codes and error text. The fixture commits one file on "main"; tests then provoke
 * failures, often through a hook whose stderr comes back as the text of a CoreError.
 */
#include <gtest/gtest.h>

#include "../support/scratch.hpp"
#include "error/core_error.hpp"
#include "worktree/git_runner.hpp"

using namespace kelvaran;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::thrown;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;

namespace {

// A repository with one commit on "main".
class GitRunner : public ::testing::Test {
protected:
    // The branch name and the identity are given on the command line, so the machine's git
    // configuration does not decide them.
    void SetUp() override {
        git(repo(), {"init", "-q", "-b", "main"});
        write_file(dir / "a.txt", "a\n");
        git(repo(), {"add", "a.txt"});
        git(repo(), {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "first"});
    }

    std::string repo() const { return dir.path().string(); }

    // An empty commit that runs the pre-commit hook in "hooks".
    CoreError commit_with_hook(const std::string& hook) {
        // Callers pass hooks that end in "exit 1": git then refuses the commit and git() throws
        // the error returned here.
        write_script(dir / "hooks" / "pre-commit", hook);
        return thrown<CoreError>([&] {
            git(repo(), {"-c", "core.hooksPath=" + repo() + "/hooks", "-c", "user.name=T", "-c", "user.email=t@e",
                         "commit", "-q", "--allow-empty", "-m", "x"});
        });
    }

    TempDir dir;
};

}  // namespace

TEST_F(GitRunner, OutputIsTrimmedTextAndFailuresCarryGitsOwnMessage) {
    EXPECT_EQ(git(repo(), {"rev-parse", "--show-toplevel"}), repo());
    EXPECT_EQ(git(repo(), {"log", "--format=%s"}), "first");

    // The raw call hands back the failing status, where git() would throw.
    auto raw = git_raw(repo(), {"rev-parse", "--verify", "--quiet", "no-such-ref"});
    EXPECT_EQ(raw.status.code(), 1);
    EXPECT_EQ(raw.stdout_bytes, "");

    // A message with blank lines around it arrives trimmed at both ends.
    CoreError error = commit_with_hook("printf '\\n  hook says no  \\n\\n' >&2; exit 1");
    EXPECT_EQ(error, CoreError::git("hook says no"));
    EXPECT_EQ(error.to_string(), "git: hook says no");

    EXPECT_EQ(stderr_of("\n\t fatal: x \xff\r\n"), "fatal: x \xEF\xBF\xBD");
}

TEST_F(GitRunner, NeverPromptsNorOpensAnEditor) {
    EXPECT_EQ(git(repo(), {"var", "GIT_EDITOR"}), "true");
    // The editor that a commit without a message would open is `true`, which leaves the message empty.
    CoreError error = thrown<CoreError>(
        [&] { git(repo(), {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "--allow-empty"}); });
    EXPECT_EQ(error.kind, CoreError::Kind::Git);
    EXPECT_NE(error.text.find("empty commit message"), std::string::npos) << error.text;

    // A hook inherits git's environment, so it can report the variable through the error text.
    EXPECT_EQ(commit_with_hook("printf 'prompt=%s' \"$GIT_TERMINAL_PROMPT\" >&2; exit 1"), CoreError::git("prompt=0"));
}

TEST_F(GitRunner, DirtyAndBranch) {
    EXPECT_FALSE(is_dirty(repo(), true));
    write_file(dir / "new.txt", "n\n");
    // The flag decides whether untracked files count: new.txt is dirty with true and ignored with
    // false, while the changed tracked file below counts with false too.
    EXPECT_TRUE(is_dirty(repo(), true));
    EXPECT_FALSE(is_dirty(repo(), false));
    write_file(dir / "a.txt", "changed\n");
    EXPECT_TRUE(is_dirty(repo(), false));

    EXPECT_EQ(current_branch(repo()), "main");
    git(repo(), {"checkout", "-q", "--detach"});
    EXPECT_EQ(thrown<CoreError>([&] { current_branch(repo()); }),
              CoreError::invalid(repo() + " has no branch checked out (detached HEAD)"));

    // Outside a repository git itself fails, so the kind is Git; a detached HEAD is reported as
    // invalid instead.
    auto outside = thrown<CoreError>([&] { current_branch("/"); });
    EXPECT_EQ(outside.kind, CoreError::Kind::Git);
    EXPECT_NE(outside.text.find("not a git repository"), std::string::npos) << outside.text;
}

TEST_F(GitRunner, GitMissingFromTheProcessPathIsAnIoError) {
    ScopedEnvironment env;
    // This folder is never created, so git cannot be started, and the system's text arrives as Io
    // rather than Git.
    env.set("PATH", (dir / "empty").string());
    EXPECT_EQ(thrown<CoreError>([&] { git(repo(), {"status"}); }), CoreError::io("No such file or directory"));
    EXPECT_EQ(thrown<CoreError>([&] { is_dirty(repo(), true); }).kind, CoreError::Kind::Io);
}
