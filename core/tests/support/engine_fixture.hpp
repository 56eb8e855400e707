// A scripted engine (tests/fixtures/claude_engine.py, codex_app_server.py) in a folder of its
// own: the script it plays, the arguments it got and every line it received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "patience.hpp"
#include "scratch.hpp"
#include "test_paths.h"

namespace kelvaran::testing {

inline const std::string kClaudeFixture = KELVARAN_FIXTURES_DIR + "/claude_engine.py";
inline const std::string kCodexFixture = KELVARAN_FIXTURES_DIR + "/codex_app_server.py";

class EngineFixtureFolder {
public:
    explicit EngineFixtureFolder(const nlohmann::json& steps = nlohmann::json::array()) {
        write_file(folder_ / "script.json", steps.dump());
    }

    std::string cwd() const { return folder_.path().string(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

    // Every line the engine received, as received.
    std::vector<std::string> received() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(folder_ / "received.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits until the engine has received `count` lines; returns them with every UUID as "<uuid>".
    std::vector<std::string> wait_for_received(std::size_t count) const {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        auto lines = received();
        while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lines = received();
        }
        static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        for (auto& line : lines) line = std::regex_replace(line, uuid, "<uuid>");
        return lines;
    }

    // The engine's arguments, once it has written them.
    std::vector<std::string> arguments() const { return written("args.json").get<std::vector<std::string>>(); }

    // A JSON file the engine writes at its start, once it is complete.
    nlohmann::json written(const std::string& name) const {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!std::filesystem::exists(folder_ / name) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string text;
        while (text.empty() || !nlohmann::json::accept(text)) {
            text = read_file(folder_ / name);
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        return nlohmann::json::parse(text);
    }

private:
    TempDir folder_;
};

inline std::string engine_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

}  // namespace kelvaran::testing
