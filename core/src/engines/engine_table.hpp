// The ten engines the core knows: executable name and thread protocol, in listing order.
#pragma once

#include <array>
#include <string>

#include "types/engine.hpp"
#include "types/enums.hpp"

namespace kelvaran {

struct EngineRow {
    Engine::Kind kind;
    const char* executable;
    LaneProtocol protocol;
};

inline constexpr std::array<EngineRow, 10> engine_table{{
    {Engine::Kind::ClaudeCode, "claude", LaneProtocol::ClaudeStreamJson},
    {Engine::Kind::Codex, "codex", LaneProtocol::CodexAppServer},
    {Engine::Kind::CursorAgent, "cursor-agent", LaneProtocol::Acp},
    {Engine::Kind::GrokBuild, "grok", LaneProtocol::Acp},
    {Engine::Kind::OpenCode, "opencode", LaneProtocol::Acp},
    {Engine::Kind::Droid, "droid", LaneProtocol::Acp},
    {Engine::Kind::Copilot, "copilot", LaneProtocol::Acp},
    {Engine::Kind::GeminiCli, "gemini", LaneProtocol::Acp},
    {Engine::Kind::KimiCode, "kimi", LaneProtocol::None},
    {Engine::Kind::MuseCode, "muse", LaneProtocol::None},
}};

// The table's name, or the binary of an `Other` engine.
std::string executable_name(const Engine& engine);

}  // namespace kelvaran
