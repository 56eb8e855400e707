/*
 * Gives the text that tells the user how to install an engine's program, chosen by the engine's
 * kind alone.
 */
#include "engines/EngineInstallHint.h"

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// newly added engine. The return after it covers a value outside the enum with the same empty text
// as `other`.
QString installHint(const Engine& engine) {
    switch (engine.kind) {
        case Engine::claudeCode: return QStringLiteral("npm i -g @anthropic-ai/claude-code");
        case Engine::codex: return QStringLiteral("npm i -g @openai/codex");
        case Engine::cursorAgent: return QStringLiteral("curl https://cursor.com/install -fsS | bash");
        case Engine::grokBuild: return QStringLiteral("See https://x.ai for the Grok Build CLI");
        case Engine::openCode: return QStringLiteral("curl -fsSL https://opencode.ai/install | bash");
        case Engine::droid: return QStringLiteral("curl -fsSL https://app.factory.ai/cli | sh");
        case Engine::copilot: return QStringLiteral("npm i -g @github/copilot");
        case Engine::geminiCli: return QStringLiteral("npm i -g @google/gemini-cli");
        case Engine::kimiCode: return QStringLiteral("curl -fsSL https://code.kimi.com/install.sh | bash");
        case Engine::museCode: return QStringLiteral("curl -fsSL https://muse.dev/install.sh | bash");
        case Engine::other: return {};
    }
    return {};
}
