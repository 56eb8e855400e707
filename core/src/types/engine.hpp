// The engines the core knows, plus any other command-line tool by its binary.
#pragma once

#include <string>

#include "types/fields.hpp"

namespace kelvaran {

struct Engine {
    enum class Kind {
        ClaudeCode,
        Codex,
        CursorAgent,
        GrokBuild,
        OpenCode,
        Droid,
        Copilot,
        GeminiCli,
        KimiCode,
        MuseCode,
        Other,
    };
    static constexpr int kind_count = 11;

    Kind kind = Kind::ClaudeCode;
    std::string binary;  // only for Kind::Other

    static Engine named(Kind kind) { return Engine{kind, {}}; }
    static Engine other(std::string binary) { return Engine{Kind::Other, std::move(binary)}; }

    bool operator==(const Engine& other) const {
        return kind == other.kind && (kind != Kind::Other || binary == other.binary);
    }
};

template <>
struct TypeName<Engine> {
    static constexpr const char* value = "Engine";
};

}  // namespace kelvaran
