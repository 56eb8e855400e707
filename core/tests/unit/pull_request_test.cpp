#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "error/core_error.hpp"
#include "repository_fixture.hpp"
#include "worktree/pull_request.hpp"

using namespace kelvaran;
using kelvaran::testing::commit_file;
using kelvaran::testing::read_file;
using kelvaran::testing::run_git;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::thrown;
using kelvaran::testing::write_script;

TEST(PullRequestAddress, PagesForGitHubAndGitLabAndNoUserInformationAnywhere) {
    struct Case {
        std::string remote;
        std::string address;
    };
    const std::string compare = "/compare/main...qv/fix?expand=1";
    const std::string merge_request =
        "/-/merge_requests/new?merge_request%5Bsource_branch%5D=qv/fix&merge_request%5Btarget_branch%5D=main";
    // The repository setting stays once made, so it comes last.
    const std::vector<Case> cases = {
        {"git@github.com:owner/repo.git", "https://github.com/owner/repo" + compare},
        {"https://github.com/owner/repo", "https://github.com/owner/repo" + compare},
        {"https://ann:ghp_secret@github.com/owner/repo.git", "https://github.com/owner/repo" + compare},
        {"ssh://git@github.com/owner/repo.git", "https://github.com/owner/repo" + compare},
        {"https://github.com/owner/repo.git/.git/", "https://github.com/owner/repo" + compare},
        {"https://oauth2:glpat-secret@gitlab.com/group/sub/repo.git",
         "https://gitlab.com/group/sub/repo" + merge_request},
        {"git@gitlab.com:group/repo.git", "https://gitlab.com/group/repo" + merge_request},
        // Any other host: the remote itself, less its user information.
        {"https://user:token@git.example.org/team/repo.git", "https://git.example.org/team/repo.git"},
        {"https://us@er:to@ken@git.example.org/r.git", "https://git.example.org/r.git"},
        {"ssh://git@github.com:22/owner/repo.git", "ssh://github.com:22/owner/repo.git"},
        {"https://GitHub.com/owner/repo", "https://GitHub.com/owner/repo"},
        {"https://x:y@github.com/owner", "https://github.com/owner"},
        {"git@git.example.org:team/repo.git", "git@git.example.org:team/repo.git"},
        {"/srv/git/repo.git", "/srv/git/repo.git"},
        {"  https://github.com/owner/repo \n", "https://github.com/owner/repo" + compare},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manual_pull_request_address(c.remote, "main", "qv/fix"), c.address) << c.remote;

    EXPECT_EQ(manual_pull_request_address("git@github.com:o/r.git", "rel#1", "qv/a+b&c?d%e über"),
              "https://github.com/o/r/compare/rel%231...qv/a%2Bb%26c%3Fd%25e%20%C3%BCber?expand=1");
    EXPECT_EQ(manual_pull_request_address("git@gitlab.com:o/r.git", "main", "qv/x&merge_request[target_branch]=evil"),
              "https://gitlab.com/o/r/-/merge_requests/new?merge_request%5Bsource_branch%5D="
              "qv/x%26merge_request%5Btarget_branch%5D%3Devil&merge_request%5Btarget_branch%5D=main");
}

namespace {

// A worktree with one commit, an origin whose pushes go to a local bare repository, and a
// login shell that prints a PATH of the test's own.
class PushAndPullRequest : public kelvaran::testing::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        run_git(dir.path(), {"init", "-q", "--bare", (dir / "remote.git").string()});
        run_git(repo, {"remote", "add", "origin", "https://ann:secret@github.com/owner/repo.git"});
        run_git(repo, {"remote", "set-url", "--push", "origin", (dir / "remote.git").string()});
        worktree = core->create_worktree(workspace_id, "fix", std::nullopt).path;
        commit_file(worktree, "fix.txt", "fixed\n", "fix");

        std::filesystem::create_directories(dir / "login-bin");
        write_script(dir / "login-shell", "printf '%s' '" + (dir / "login-bin").string() + "'");
        env.set("SHELL", (dir / "login-shell").string());
        env.unset("QV_ENGINE_BINARY_GH");
        env.unset("GIT_SSH_COMMAND");
        env.unset("GIT_SSH");
        sink->events.clear();
    }

    bool pushed(const std::string& branch) const {
        return run_git(dir / "remote.git", {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}) ==
               run_git(worktree, {"rev-parse", "HEAD"});
    }

    // A gh that writes its arguments, working folder and environment to gh.log, then runs `body`.
    void install_gh(const std::filesystem::path& where, const std::string& body) {
        write_script(
            where,
            "log='" + (dir / "gh.log").string() +
                "'\n"
                ": > \"$log\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$log\"; done\n"
                "printf 'cwd=%s\\nPATH=%s\\nprompt=%s\\ngh_prompt=%s\\nnotifier=%s\\nssh=%s\\n' \"$PWD\" \"$PATH\" "
                "\"$GIT_TERMINAL_PROMPT\" \"$GH_PROMPT_DISABLED\" \"$GH_NO_UPDATE_NOTIFIER\" \"$GIT_SSH_COMMAND\" "
                ">> \"$log\"\n" +
                body);
    }

    std::string push_and_pr(const std::string& title, const std::string& body) {
        return core->push_and_pr(workspace_id, worktree, title, body);
    }

    ScopedEnvironment env;
    std::string worktree;
};

}  // namespace

TEST_F(PushAndPullRequest, WithoutGhTheComparePageIsTheAnswer) {
    EXPECT_FALSE(core->has_gh());
    EXPECT_EQ(push_and_pr("Fix", "Body"), "https://github.com/owner/repo/compare/main...qv/fix?expand=1");
    EXPECT_TRUE(pushed("qv/fix"));
    EXPECT_EQ(run_git(worktree, {"rev-parse", "--abbrev-ref", "@{upstream}"}), "origin/qv/fix");

    run_git(repo, {"remote", "set-url", "origin", "https://ann:secret@gitlab.example/team/repo.git"});
    run_git(repo, {"remote", "set-url", "--push", "origin", (dir / "remote.git").string()});
    EXPECT_EQ(push_and_pr("Fix", "Body"), "https://gitlab.example/team/repo.git");
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(PushAndPullRequest, GhOpensThePullRequestAndItsLastAddressIsTheAnswer) {
    install_gh(dir / "login-bin" / "gh",
               "echo 'Creating pull request for qv/fix into main'\necho '  https://github.com/owner/repo/pull/7  '\n"
               "echo 'done.'");
    EXPECT_TRUE(core->has_gh());
    EXPECT_EQ(push_and_pr("  Fix the login \n", "- first\n- second"), "https://github.com/owner/repo/pull/7");
    EXPECT_TRUE(pushed("qv/fix"));
    EXPECT_EQ(read_file(dir / "gh.log"),
              "[pr]\n[create]\n[--head]\n[qv/fix]\n[--base]\n[main]\n[--title]\n[Fix the login]\n[--body]\n"
              "[- first\n- second]\ncwd=" +
                  worktree + "\nPATH=" + (dir / "login-bin").string() +
                  "\nprompt=0\ngh_prompt=1\nnotifier=1\nssh=ssh -o BatchMode=yes\n");

    // A blank title leaves title and body to gh.
    push_and_pr(" \t", "ignored");
    std::string log = read_file(dir / "gh.log");
    EXPECT_TRUE(log.starts_with("[pr]\n[create]\n[--head]\n[qv/fix]\n[--base]\n[main]\n[--fill]\ncwd=")) << log;
}

TEST_F(PushAndPullRequest, GhFailuresAreGitErrorsAfterThePush) {
    env.set("QV_ENGINE_BINARY_GH", (dir / "fixture-gh").string());
    install_gh(dir / "fixture-gh", "echo 'Creating…'\necho 'error connecting to api.github.com' >&2\nexit 1");
    EXPECT_TRUE(core->has_gh());
    EXPECT_EQ(thrown<CoreError>([&] { push_and_pr("Fix", ""); }),
              CoreError::git("gh pr create: error connecting to api.github.com"));
    EXPECT_TRUE(pushed("qv/fix"));

    install_gh(dir / "fixture-gh", "printf '\\n  Created, see the website \\n\\n'");
    EXPECT_EQ(thrown<CoreError>([&] { push_and_pr("Fix", ""); }),
              CoreError::git("gh pr create printed no URL: Created, see the website"));

    env.set("QV_ENGINE_BINARY_GH", (dir / "missing-gh").string());
    EXPECT_EQ(thrown<CoreError>([&] { push_and_pr("Fix", ""); }).kind, CoreError::Kind::Io);
}

TEST_F(PushAndPullRequest, PushFailuresStopEverything) {
    install_gh(dir / "login-bin" / "gh", "echo https://github.com/owner/repo/pull/1");
    run_git(repo, {"remote", "remove", "origin"});
    CoreError error = thrown<CoreError>([&] { push_and_pr("Fix", ""); });
    EXPECT_EQ(error.kind, CoreError::Kind::Git);
    EXPECT_NE(error.text.find("origin"), std::string::npos) << error.text;
    EXPECT_FALSE(std::filesystem::exists(dir / "gh.log"));

    run_git(repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(thrown<CoreError>([&] { push_and_pr("Fix", ""); }),
              CoreError::invalid(root() + " has no branch checked out (detached HEAD)"));
}

// ssh must never ask for a password, a passphrase or a new host key: it would wait on the terminal
// for ever. An ssh command the user chose is theirs to run as it is.
TEST_F(PushAndPullRequest, SshIsStartedInBatchModeUnlessTheUserChoseAnotherCommand) {
    std::filesystem::path bin = dir / "ssh-bin";
    for (const char* name : {"ssh", "user-ssh"}) {
        write_script(bin / name, std::string("printf '%s\\n' ") + name + " \"$@\" > '" + (dir / "ssh.log").string() +
                                     "'\necho 'Permission denied (publickey).' >&2\nexit 255");
    }
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    run_git(repo, {"remote", "set-url", "--push", "origin", "git@example.invalid:owner/repo.git"});
    const std::string user_ssh = (bin / "user-ssh").string();

    struct Case {
        const char* name;
        std::function<void()> choose;
        std::string started;
    };
    // The repository setting stays once made, so it comes last.
    const std::vector<Case> cases = {
        {"nothing chosen", [] {}, "ssh\n-o\nBatchMode=yes\ngit@example.invalid\n"},
        {"GIT_SSH_COMMAND", [&] { env.set("GIT_SSH_COMMAND", user_ssh); }, "user-ssh\ngit@example.invalid\n"},
        {"GIT_SSH", [&] { env.set("GIT_SSH", user_ssh); }, "user-ssh\ngit@example.invalid\n"},
        {"core.sshCommand", [&] { run_git(repo, {"config", "core.sshCommand", user_ssh}); },
         "user-ssh\ngit@example.invalid\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.unset("GIT_SSH_COMMAND");
        env.unset("GIT_SSH");
        std::filesystem::remove(dir / "ssh.log");
        c.choose();
        CoreError error = thrown<CoreError>([&] { push_and_pr("Fix", ""); });
        EXPECT_EQ(error.kind, CoreError::Kind::Git);
        EXPECT_NE(error.text.find("Permission denied (publickey)."), std::string::npos) << error.text;
        EXPECT_TRUE(read_file(dir / "ssh.log").starts_with(c.started)) << read_file(dir / "ssh.log");
    }
}
