/*
 * Maps engines to command names and display names, and command names back to engines. The switch
 * in binaryName() is the one table of commands; engineFromBinaryName() searches it instead of
 * keeping a reverse table. That search and knownEngines() both walk the enum values from 0 up to
 * `other`, so a new named engine must be numbered before `other`.
 */
#include "engines/EngineBinaryName.h"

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
        case Engine::other: return engine.binary;
    }
    Q_UNREACHABLE();
}

// Compares exactly, including case: "codex" gives the Codex engine, while "Codex" matches no
// command and gives an `other` engine made with that name.
Engine engineFromBinaryName(const QString& name) {
    for (int kind = 0; kind < Engine::other; ++kind) {
        const Engine engine(static_cast<Engine::Case>(kind));
        if (binaryName(engine) == name) return engine;
    }
    return Engine(Engine::other, name);
}

QString displayName(const Engine& engine) {
    switch (engine.kind) {
        case Engine::claudeCode: return QStringLiteral("Claude Code");
        case Engine::codex: return QStringLiteral("Codex");
        case Engine::cursorAgent: return QStringLiteral("Cursor Agent");
        case Engine::grokBuild: return QStringLiteral("Grok Build");
        case Engine::openCode: return QStringLiteral("OpenCode");
        case Engine::droid: return QStringLiteral("Droid");
        case Engine::copilot: return QStringLiteral("Copilot");
        case Engine::geminiCli: return QStringLiteral("Gemini CLI");
        case Engine::kimiCode: return QStringLiteral("Kimi Code");
        case Engine::museCode: return QStringLiteral("Muse Code");
        case Engine::other:
            // These three binaries get a title of their own; another one, such as "htop", is shown
            // as it is.
            if (engine.binary == QLatin1String("shell")) return QStringLiteral("Shell");
            if (engine.binary == QLatin1String("files")) return QStringLiteral("Files");
            if (engine.binary == QLatin1String("browser")) return QStringLiteral("Browser");
            return engine.binary;
    }
    Q_UNREACHABLE();
}

// Built once on first use, in enum order, so reordering the enum reorders this list. The reference
// stays valid until the process exits.
const QList<Engine>& knownEngines() {
    static const QList<Engine> engines = [] {
        QList<Engine> list;
        for (int kind = 0; kind < Engine::other; ++kind) list.append(Engine(static_cast<Engine::Case>(kind)));
        return list;
    }();
    return engines;
}
