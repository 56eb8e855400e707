// The git operations through the exported interface only: arguments, results, events and
// error tags as they cross it.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../support/git_fixture.hpp"
#include "core_library.hpp"

using kelvaran::testing::Bytes;
using kelvaran::testing::commit_file;
using kelvaran::testing::CoreLibrary;
using kelvaran::testing::Fields;
using kelvaran::testing::make_repository;
using kelvaran::testing::run_git;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;
using ByteList = std::vector<std::uint8_t>;

namespace {

CoreLibrary& lib() { return CoreLibrary::shared(); }

// An encoded error starts with one of these tags: 4 when a git or gh command failed, 5 when an
// argument was refused.
constexpr std::int32_t kGitTag = 4;
constexpr std::int32_t kInvalidTag = 5;

// Guards events. Both are globals because the callback receives only a handle, and they are shared
// by all the tests of this file.
std::mutex events_mutex;
std::vector<ByteList> events;

// The handle stands for no object, so there is nothing to release, and a clone can be the same
// number.
void sink_free(std::uint64_t) {}
std::uint64_t sink_clone(std::uint64_t handle) { return handle; }
void sink_on_event(std::uint64_t, CoreBuffer event, void*, CoreCallStatus*) {
    // The buffer is taken before locking, so the mutex covers only the change to the list.
    auto bytes = lib().take(event);
    std::lock_guard lock(events_mutex);
    events.push_back(bytes);
}
const CoreEventSinkCallbacks kSink{sink_free, sink_clone, sink_on_event};

CoreBuffer text(const std::string& value) { return lib().from_bytes(ByteList(value.begin(), value.end())); }
CoreBuffer value(const Bytes& bytes) { return lib().from_bytes(bytes); }

// A call fills either bytes or flag, depending on its return type, and a failure puts the error
// into bytes. For code 1 read it with error(), which expects a tag and a text; for code 2 the
// bytes are a bare message, so use text().
struct Result {
    std::int8_t code = 0;
    ByteList bytes;
    std::int8_t flag = 0;
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
    std::pair<std::int32_t, std::string> error() const {
        Fields fields(bytes);
        std::int32_t tag = fields.i32();
        return {tag, fields.text()};
    }
};

class WorktreeExports : public ::testing::Test {
protected:
    void SetUp() override {
        lib().symbol<decltype(&kelvaran_core_fn_init_callback_vtable_coreeventsink)>(
            "kelvaran_core_fn_init_callback_vtable_coreeventsink")(&kSink);
        // The repository has to exist before the core is asked to open it as a workspace.
        make_repository(repo);
        CoreCallStatus status{};
        core_ = lib().symbol<decltype(&kelvaran_core_fn_constructor_core_open)>(
            "kelvaran_core_fn_constructor_core_open")(text((dir / "data").string()), &status);
        ASSERT_EQ(status.code, 0);
        Result opened =
            call<decltype(&kelvaran_core_fn_method_core_open_workspace)>("open_workspace", text(repo.string()));
        ASSERT_EQ(opened.code, 0);
        workspace_id = Fields(opened.bytes).text();
        ASSERT_EQ(call<decltype(&kelvaran_core_fn_method_core_subscribe)>("subscribe", std::uint64_t{13}).code, 0);
        // The list outlives each test, so it is emptied last, after opening and subscribing, and a
        // test then sees only the events of its own calls.
        std::lock_guard lock(events_mutex);
        events.clear();
    }

    void TearDown() override {
        CoreCallStatus status{};
        lib().symbol<decltype(&kelvaran_core_fn_free_core)>("kelvaran_core_fn_free_core")(core_, &status);
    }

    // One exported Core method with a fresh reference as self, as the application calls it.
    template <class Function, class... Arguments>
    Result call(const char* name, Arguments... arguments) {
        CoreCallStatus status{};
        std::uint64_t self =
            lib().symbol<decltype(&kelvaran_core_fn_clone_core)>("kelvaran_core_fn_clone_core")(core_, &status);
        auto function = lib().symbol<Function>(std::string("kelvaran_core_fn_method_core_") + name);
        Result result;
        using Answer = decltype(function(self, arguments..., &status));
        // The return type picks the branch at compile time: nothing to keep, a buffer to take
        // over, or a small number such as a Boolean for flag.
        if constexpr (std::is_void_v<Answer>) {
            function(self, arguments..., &status);
        } else if constexpr (std::is_same_v<Answer, CoreBuffer>) {
            result.bytes = lib().take(function(self, arguments..., &status));
        } else {
            result.flag = function(self, arguments..., &status);
        }
        result.code = status.code;
        // Runs after the result was stored, so on failure the error replaces it.
        if (status.code != 0) result.bytes = lib().take(status.error);
        return result;
    }

    // Passes no base, so the core picks one; the status checked in the first test shows main.
    Result create_worktree(const std::string& name) {
        return call<decltype(&kelvaran_core_fn_method_core_create_worktree)>("create_worktree", text(workspace_id),
                                                                             text(name), value(Bytes().none()));
    }
    // delete_branch is a raw byte so that a test can send a value that is neither 0 nor 1.
    Result remove_worktree(const std::string& path, std::int8_t delete_branch) {
        return call<decltype(&kelvaran_core_fn_method_core_remove_worktree)>("remove_worktree", text(workspace_id),
                                                                             text(path), delete_branch);
    }

    // Returns a copy made under the lock, so the caller can compare it while events may still
    // arrive.
    std::vector<ByteList> received() {
        std::lock_guard lock(events_mutex);
        return events;
    }

    // Members are built in this order and destroyed in reverse: the git isolation surrounds the
    // folder's whole life, and repo is computed from dir, which must therefore come first.
    kelvaran::testing::IsolatedGit isolated;
    TempDir dir;
    std::filesystem::path repo = dir / "repo";
    std::string workspace_id;
    std::uint64_t core_ = 0;
};

}  // namespace

TEST_F(WorktreeExports, AWorktreeFromCreationToRemoval) {
    // The name "Task One" becomes task-one, used both for the folder and, after "qv/", for the
    // branch.
    std::string path = (repo / ".qv" / "worktrees" / "task-one").string();
    // The same bytes are expected three times: as the answer to the creation, as the single list
    // entry, and inside the first event.
    ByteList info = Bytes().text(path).text("qv/task-one").text(workspace_id);
    Result created = create_worktree("Task One");
    ASSERT_EQ(created.code, 0) << created.text();
    EXPECT_EQ(created.bytes, info);
    EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_core_list_worktrees)>("list_worktrees", text(workspace_id)).bytes,
              ByteList(Bytes().i32(1).raw(info)));

    write_file(std::filesystem::path(path) / "n.txt", "1\n");
    Result changes = call<decltype(&kelvaran_core_fn_method_core_changes)>("changes", text(path));
    Fields listed(changes.bytes);
    // One changed file. It has not been added to git, hence "?", and its single line gives the
    // counts 1 and 0.
    EXPECT_EQ(listed.i32(), 1);
    EXPECT_EQ(listed.text(), "n.txt");
    EXPECT_EQ(listed.text(), "?");
    EXPECT_EQ(listed.u32(), 1u);
    EXPECT_EQ(listed.u32(), 0u);
    EXPECT_NE(listed.text().find("+1"), std::string::npos);
    EXPECT_TRUE(listed.done());

    Result committed =
        call<decltype(&kelvaran_core_fn_method_core_commit_worktree)>("commit_worktree", text(path), text(" Add n "));
    // The answer is the bare commit id, 40 hexadecimal digits with no newline after it.
    EXPECT_TRUE(std::regex_match(committed.text(), std::regex("[0-9a-f]{40}"))) << committed.text();

    Result status = call<decltype(&kelvaran_core_fn_method_core_worktree_status)>("worktree_status", text(workspace_id),
                                                                                  text(path));
    // The worktree's branch has one commit that main lacks and main has none that the branch
    // lacks, hence 1 and 0 after the two names.
    EXPECT_EQ(status.bytes, ByteList(Bytes().text("qv/task-one").text("main").u32(1).u32(0).u8(0).u8(1).i32(0)));

    Result bad_mode = call<decltype(&kelvaran_core_fn_method_core_merge_worktree)>(
        "merge_worktree", text(workspace_id), text(path), value(Bytes().i32(3)), value(Bytes().none()));
    // Mode 3 already fails while the arguments are converted, so the worktree is still there for
    // the real merge below.
    EXPECT_EQ(bad_mode.code, 2);
    EXPECT_EQ(bad_mode.text(), "Failed to convert arg 'mode':\nInvalid MergeMode enum value: 3");

    Result merged = call<decltype(&kelvaran_core_fn_method_core_merge_worktree)>(
        "merge_worktree", text(workspace_id), text(path), value(Bytes().i32(2)), value(Bytes().some_text("Squash it")));
    ASSERT_EQ(merged.code, 0) << merged.text();
    // Read after the merge, so the id in the answer must be that of main's new tip. The zero after
    // it is an empty list of conflicting files.
    std::string main_head = run_git(repo, {"rev-parse", "main"});
    EXPECT_EQ(merged.bytes, ByteList(Bytes().some_text(main_head).i32(0)));
    EXPECT_EQ(run_git(repo, {"log", "-1", "--format=%s"}), "Squash it");

    // A Boolean byte other than 0 or 1 is refused before anything is touched.
    Result bad_bool = remove_worktree(path, 2);
    EXPECT_EQ(bad_bool.code, 2);
    EXPECT_EQ(bad_bool.text(), "Failed to convert arg 'delete_branch':\nunexpected byte for Boolean");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path) / "n.txt"));

    // The main checkout is not a worktree under .qv/worktrees. It must be refused even with the
    // branch deletion asked for.
    Result not_ours = remove_worktree(repo.string(), 1);
    EXPECT_EQ(not_ours.code, 1);
    EXPECT_EQ(not_ours.error(),
              std::make_pair(kInvalidTag, repo.string() + " is not inside " + repo.string() + "/.qv/worktrees"));

    // A squash does not put the branch's own commit into main's history, so git regards the branch
    // as unmerged; it must be gone all the same.
    EXPECT_EQ(remove_worktree(path, 1).code, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(run_git(repo, {"branch", "--list", "qv/task-one"}), "");

    // The comparison is exact, so an additional event from one of the reads or refused calls would
    // fail the test.
    std::vector<ByteList> expected = {
        Bytes().i32(5).raw(info),
        Bytes().i32(7).text(workspace_id).text(path),
        Bytes().i32(6).text(path),
    };
    EXPECT_EQ(received(), expected);
}

TEST_F(WorktreeExports, ConflictsAndRefusalsCrossAsResultsAndErrorTags) {
    Result created = create_worktree("clash");
    std::string path = Fields(created.bytes).text();
    // Both sides change the same file after the worktree was created, so neither commit contains
    // the other's text and the merge must conflict.
    commit_file(path, "README.md", "ours\n", "ours");
    commit_file(repo, "README.md", "theirs\n", "theirs");

    Result conflicted = call<decltype(&kelvaran_core_fn_method_core_merge_worktree)>(
        "merge_worktree", text(workspace_id), text(path), value(Bytes().i32(1)), value(Bytes().none()));
    // A conflict is a result and not an error: code 0, no commit id, and a list of one file.
    EXPECT_EQ(conflicted.code, 0);
    EXPECT_EQ(conflicted.bytes, ByteList(Bytes().none().i32(1).text("README.md")));
    // The empty status shows that the failed merge left nothing half done in the main checkout.
    EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "");

    // No usable character remains of "--", so the name counts as empty.
    Result empty_name = create_worktree("--");
    EXPECT_EQ(empty_name.code, 1);
    EXPECT_EQ(empty_name.error(), std::make_pair(kInvalidTag, std::string("worktree name is empty")));
    // A base that looks like a git option must be refused as no commit and not reach git as an
    // option.
    Result bad_base = call<decltype(&kelvaran_core_fn_method_core_create_worktree)>(
        "create_worktree", text(workspace_id), text("other"), value(Bytes().some_text("--orphan")));
    EXPECT_EQ(bad_base.error(), std::make_pair(kInvalidTag, std::string("base --orphan is not a commit")));
    EXPECT_EQ(received().size(), 1u);  // the creation alone
}

TEST_F(WorktreeExports, PushAndPullRequestWithAndWithoutGh) {
    ScopedEnvironment env;
    write_script(dir / "login-shell", "printf '%s' '" + (dir / "no-gh").string() + "'");
    env.set("SHELL", (dir / "login-shell").string());
    env.unset("QV_ENGINE_BINARY_GH");
    run_git(dir.path(), {"init", "-q", "--bare", (dir / "remote.git").string()});
    run_git(repo, {"remote", "add", "origin", "git@gitlab.com:group/sub/repo.git"});
    // Fetch and push addresses differ on purpose: the push goes to the local bare repository,
    // while the page address asserted below comes from the fetch address.
    run_git(repo, {"remote", "set-url", "--push", "origin", (dir / "remote.git").string()});
    std::string path = Fields(create_worktree("fix").bytes).text();
    commit_file(path, "f.txt", "f\n", "f");

    // Lambdas, because both are called again after the environment has changed.
    auto has_gh = [&] { return call<decltype(&kelvaran_core_fn_method_core_has_gh)>("has_gh"); };
    auto push = [&] {
        return call<decltype(&kelvaran_core_fn_method_core_push_and_pr)>("push_and_pr", text(workspace_id), text(path),
                                                                         text("Fix"), text("Body"));
    };
    EXPECT_EQ(has_gh().flag, 0);
    Result page = push();
    // Without gh the push still succeeds, and the answer is the page for opening the request by
    // hand, with the brackets of its parameters percent-encoded.
    EXPECT_EQ(page.code, 0);
    EXPECT_EQ(page.text(),
              "https://gitlab.com/group/sub/repo/-/merge_requests/new?merge_request%5Bsource_branch%5D=qv/fix"
              "&merge_request%5Btarget_branch%5D=main");

    write_script(dir / "gh", "echo 'HTTP 401: Bad credentials' >&2; exit 1");
    env.set("QV_ENGINE_BINARY_GH", (dir / "gh").string());
    // The same core now answers 1, so it must look for gh again and not keep its first answer.
    EXPECT_EQ(has_gh().flag, 1);
    Result failed = push();
    EXPECT_EQ(failed.code, 1);
    // The error names the command and then gives what gh wrote to standard error, without the
    // newline that echo added.
    EXPECT_EQ(failed.error(), std::make_pair(kGitTag, std::string("gh pr create: HTTP 401: Bad credentials")));
}
