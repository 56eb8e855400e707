/*
 * Gives the arguments that continue an engine's latest conversation, chosen by its kind.
 */
#include "engines/EngineResume.h"

std::optional<QStringList> resumeArgs(const Engine& engine) {
    switch (engine.kind) {
        case Engine::claudeCode:
        case Engine::openCode:
        case Engine::copilot: return QStringList{QStringLiteral("--continue")};
        case Engine::codex: return QStringList{QStringLiteral("resume"), QStringLiteral("--last")};
        case Engine::cursorAgent: return QStringList{QStringLiteral("resume")};
        case Engine::geminiCli: return QStringList{QStringLiteral("--resume"), QStringLiteral("latest")};
        // No value means that resuming isn't offered, which differs from an empty argument list.
        default: return std::nullopt;
    }
}
