/*
 * Gives each engine kind the command name under which agents refer to it, so these strings must
 * keep matching stored agent settings.
 */
#include "EngineBinaryName.h"

#include <QtGlobal>

QString binaryName(const Engine& engine) {
    switch (engine.kind) {
        case Engine::claudeCode: return QStringLiteral("claude");
        case Engine::codex: return QStringLiteral("codex");
        case Engine::cursorAgent: return QStringLiteral("cursor-agent");
        case Engine::grokBuild: return QStringLiteral("grok");
        case Engine::openCode: return QStringLiteral("opencode");
        case Engine::droid: return QStringLiteral("droid");
        case Engine::copilot: return QStringLiteral("copilot");
        case Engine::geminiCli: return QStringLiteral("gemini");
        case Engine::kimiCode: return QStringLiteral("kimi");
        case Engine::museCode: return QStringLiteral("muse");
        // The one kind without a fixed name; it carries its own.
        case Engine::other: return engine.binary;
    }
    Q_UNREACHABLE();
}
