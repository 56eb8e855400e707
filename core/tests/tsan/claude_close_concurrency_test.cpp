// Built with ThreadSanitizer: a Claude thread with MCP endpoints closed from two threads at
// once; the private file holding the MCP configuration goes, and nothing races on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/engine_fixture.hpp"
#include "../support/event_log.hpp"
#include "adapters/claude_stream_json_adapter.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;

TEST(ClaudeClose, TwoThreadsClosingAtOnceRemoveTheMcpConfigurationOnce) {
    testing::EngineFixtureFolder folder(Json::array({{{"await_eof", true}}}));
    auto log = std::make_shared<testing::EventLog>();
    ThreadConfig config;
    config.engine = Engine::named(Engine::Kind::ClaudeCode);
    config.cwd = folder.cwd();
    config.mcp_http_endpoints = {"http://127.0.0.1:41001/mcp"};
    auto adapter = ClaudeStreamJsonAdapter::spawn("t", config, testing::kClaudeFixture, testing::engine_path(), log);
    auto arguments = folder.arguments();
    auto flag = std::find(arguments.begin(), arguments.end(), "--mcp-config");
    ASSERT_NE(flag, arguments.end());
    std::filesystem::path mcp_config = *(flag + 1);
    ASSERT_TRUE(std::filesystem::exists(mcp_config));

    std::thread first([&] { adapter->close(); });
    std::thread second([&] { adapter->close(); });
    first.join();
    second.join();
    EXPECT_FALSE(std::filesystem::exists(mcp_config.parent_path()));
    EXPECT_TRUE(log->wait_for_exit("t"));
}

}  // namespace
}  // namespace kelvaran
