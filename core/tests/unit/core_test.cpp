/*
 * Checks what a caller can count on from the core before threads come in: opening and closing
 * workspaces, the events a subscribed sink gets for that, and a store that outlives the core
 * object. Each test opens its core on a data folder inside its own temporary directory, so no
 * stored state passes between tests. Expected failures go through thrown, which hands back the
 * CoreError so that it can be compared as a value.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/scratch.hpp"
#include "core/core.hpp"
#include "error/core_error.hpp"

using namespace kelvaran;
using kelvaran::testing::TempDir;
using kelvaran::testing::thrown;

namespace {

struct RecordingSink : CoreEventSink {
    std::vector<CoreEvent> events;
    void on_event(const CoreEvent& event) override { events.push_back(event); }
};

}  // namespace

TEST(Core, WorkspaceGitRootIsNeededWhereGitWorkIsAsked) {
    TempDir dir;
    std::filesystem::create_directories(dir / "repo" / "deep");
    std::filesystem::create_directories(dir / "plain");
    // Without a real repository here, the root lookup below would fail as it does for the plain
    // folder.
    ASSERT_EQ(std::system(("git init -q '" + (dir / "repo").string() + "'").c_str()), 0);
    auto core = Core::open((dir / "data").string());

    // The trailing deep/.. has to collapse, so the workspace path is repo itself.
    auto in_repo = core->open_workspace((dir / "repo" / "deep" / "..").string());
    EXPECT_EQ(in_repo.path, (dir / "repo").string());
    EXPECT_EQ(core->workspace_git_root(in_repo.id), (dir / "repo").string());
    EXPECT_EQ(core->workspace(in_repo.id), in_repo);

    auto plain = core->open_workspace((dir / "plain").string());
    EXPECT_EQ(thrown<CoreError>([&] { core->workspace_git_root(plain.id); }),
              CoreError::invalid("workspace " + (dir / "plain").string() + " is not a git repository"));
    EXPECT_EQ(thrown<CoreError>([&] { core->workspace_git_root("nope"); }), CoreError::not_found("workspace nope"));

    // The same folder twice is two workspaces.
    auto again = core->open_workspace((dir / "plain").string());
    EXPECT_NE(again.id, plain.id);
    EXPECT_EQ(core->workspaces().size(), 3u);
}

TEST(Core, ClosingTwiceEmitsOnce) {
    TempDir dir;
    auto core = Core::open((dir / "data").string());
    auto sink = std::make_shared<RecordingSink>();
    core->subscribe(sink);
    auto info = core->open_workspace(dir.path().string());
    core->close_workspace(info.id);
    EXPECT_EQ(thrown<CoreError>([&] { core->close_workspace(info.id); }), CoreError::not_found("workspace " + info.id));
    // Subscribing reports a diagnostic of its own first. The failed second close must add nothing
    // after WorkspaceClosed.
    std::vector<CoreEvent> expected = {CoreEvent::Diagnostic{DiagLevel::Info, "core subscribed"},
                                       CoreEvent::WorkspaceOpened{info}, CoreEvent::WorkspaceClosed{info.id}};
    EXPECT_EQ(sink->events, expected);
}

TEST(Core, ReopeningTheDataDirectoryKeepsTheStore) {
    TempDir dir;
    auto data = (dir / "a" / "b").string();
    {
        // This core goes away at the end of the block, so the reopened one can only find the row
        // in the data folder.
        auto core = Core::open(data);
        EXPECT_EQ(core->data_dir(), data);
        core->history()->write_row("lane", ThreadEvent(ThreadEvent::UserMessage{"kept"}).to_json());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "b" / "kelvaran.sqlite"));
    auto reopened = Core::open(data);
    EXPECT_EQ(reopened->history()->thread_history("lane"),
              std::vector<ThreadEvent>{ThreadEvent(ThreadEvent::UserMessage{"kept"})});
}
