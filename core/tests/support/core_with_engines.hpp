// A core over a store of its own, with every engine it may start played by a scripted fixture
// (tests/fixtures) and one workspace open. The event sink is the test's to install.
#pragma once

#include <memory>

#include "acp_fixture.hpp"
#include "core/core.hpp"
#include "engine_fixture.hpp"
#include "event_log.hpp"
#include "scratch.hpp"
#include "thread/agent_thread.hpp"

namespace kelvaran::testing {

struct CoreWithEngines {
    TempDir data;
    ScopedEnvironment environment;
    std::shared_ptr<Core> core;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    WorkspaceInfo workspace;

    CoreWithEngines() {
        environment.set("QV_ENGINE_BINARY_CLAUDE", kClaudeFixture);
        environment.set("QV_ENGINE_BINARY_CODEX", kCodexFixture);
        environment.set("QV_ENGINE_BINARY_GEMINI", kAcpFixture);
        environment.set("QV_ENGINE_BINARY_OPENCODE", kAcpFixture);
        // A login shell that reads no profile, since some hang for many seconds here.
        environment.set("SHELL", "/bin/sh");
        environment.unset("GEMINI_API_KEY");
        core = Core::open((data / "store").string());
        workspace = core->open_workspace(data.path().string());
    }
    ~CoreWithEngines() {
        for (const auto& thread : core->threads()) core->close_thread(thread->id());
    }

    // A configuration for the engine in the fixture's folder, in the open workspace.
    ThreadConfig config_for(const std::string& cwd, ThreadConfig config = {},
                            Engine::Kind kind = Engine::Kind::ClaudeCode) const {
        config.workspace_id = workspace.id;
        config.engine = Engine::named(kind);
        config.cwd = cwd;
        return config;
    }
    ThreadConfig config_for(const EngineFixtureFolder& folder, ThreadConfig config = {}) const {
        return config_for(folder.cwd(), std::move(config));
    }
};

}  // namespace kelvaran::testing
