// A Core with one workspace on a real repository ("main", one commit), and the events it sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/git_fixture.hpp"
#include "core/core.hpp"
#include "events/core_event_sink.hpp"

namespace kelvaran::testing {

struct RecordingSink : CoreEventSink {
    std::vector<CoreEvent> events;
    void on_event(const CoreEvent& event) override { events.push_back(event); }
};

class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_repository(repo);
        core = Core::open((dir / "data").string());
        workspace_id = core->open_workspace(repo.string()).id;
        sink = std::make_shared<RecordingSink>();
        core->subscribe(sink);
        sink->events.clear();
    }

    std::string root() const { return repo.string(); }
    std::filesystem::path worktree_path(const std::string& slug) const { return repo / ".qv" / "worktrees" / slug; }

    IsolatedGit isolated;
    TempDir dir;
    std::filesystem::path repo = dir / "repo";
    std::shared_ptr<Core> core;
    std::string workspace_id;
    std::shared_ptr<RecordingSink> sink;
};

}  // namespace kelvaran::testing
