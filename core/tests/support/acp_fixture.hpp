// The scripted agent on the Agent Client Protocol's own library (tests/fixtures/acp_agent.mjs)
// in a folder of its own: the script it plays, its arguments and environment, and every line
// it received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "patience.hpp"
#include "scratch.hpp"
#include "test_paths.h"

namespace kelvaran::testing {

inline const std::string kAcpFixture = KELVARAN_FIXTURES_DIR + "/acp_agent.mjs";

class AcpFixtureFolder {
public:
    explicit AcpFixtureFolder(const nlohmann::json& script = nlohmann::json::object()) {
        write_file(folder_ / "script.json", script.dump());
    }

    std::string cwd() const { return folder_.path().string(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

    // Waits until the agent has received `count` lines; returns every line received so far.
    std::vector<std::string> wait_for_received(std::size_t count) const {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        auto lines = received();
        while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lines = received();
        }
        return lines;
    }

    // A JSON file the agent writes at its start ("args.json", "env.json").
    nlohmann::json written(const std::string& name) const {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            std::string text = read_file(folder_ / name);
            if (nlohmann::json::accept(text)) return nlohmann::json::parse(text);
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::vector<std::string> received() const {
        std::string text = read_file(folder_ / "received.log");
        text.resize(text.rfind('\n') + 1);  // a line still arriving is not counted yet
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir folder_;
};

}  // namespace kelvaran::testing
