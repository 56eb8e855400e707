/*
 * Gives the icon name and the case name of an engine, the first by a switch and the second by
 * indexing an array with the enum value.
 */
#include "engines/EngineSymbol.h"

#include <QtGlobal>
#include <iterator>

QString engineSymbol(const Engine& engine) {
    switch (engine.kind) {
        case Engine::claudeCode: return QStringLiteral("brand:claude");
        case Engine::codex: return QStringLiteral("brand:openai");
        case Engine::cursorAgent: return QStringLiteral("brand:cursor");
        case Engine::grokBuild: return QStringLiteral("brand:grok");
        case Engine::openCode: return QStringLiteral("brand:opencode");
        case Engine::droid: return QStringLiteral("brand:factory");
        case Engine::copilot: return QStringLiteral("brand:copilot");
        case Engine::geminiCli: return QStringLiteral("brand:gemini");
        case Engine::kimiCode: return QStringLiteral("brand:kimi");
        case Engine::museCode: return QStringLiteral("brand:meta");
        case Engine::other: return QStringLiteral("terminal");
    }
    Q_UNREACHABLE();
}

QString engineCaseName(const Engine& engine) {
    // The order must match the enum's, since engine.kind is the index. The assertion below catches
    // a missing or extra name, but not two names swapped.
    static const char* const names[] = {"claudeCode", "codex",     "cursorAgent", "grokBuild", "openCode", "droid",
                                        "copilot",    "geminiCli", "kimiCode",    "museCode",  "other"};
    static_assert(std::size(names) == Engine::caseCount);
    return QString::fromLatin1(names[engine.kind]);
}
