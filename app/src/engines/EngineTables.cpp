/*
 * Holds the built-in model and effort rows and picks the list by engine kind. The lists are
 * function-local statics, built once, so the returned references stay valid after the call.
 */
#include "engines/EngineTables.h"

// The ids are also what engineModelLabel() looks up, so changing one makes that id appear
// unlabelled there.
const QList<EngineModelRow>& engineModels(const Engine& engine) {
    static const QList<EngineModelRow> claude = {
        {QStringLiteral("fable"), QStringLiteral("Fable"), QStringLiteral("Latest, most capable")},
        {QStringLiteral("opus"), QStringLiteral("Opus"), QStringLiteral("Deep work, slower")},
        {QStringLiteral("sonnet"), QStringLiteral("Sonnet"), QStringLiteral("Balanced")},
        {QStringLiteral("haiku"), QStringLiteral("Haiku"), QStringLiteral("Fast, cheap")},
    };
    static const QList<EngineModelRow> codex = {
        {QStringLiteral("gpt-6-astra"), QStringLiteral("GPT-6 Astra"), QStringLiteral("Newest, strongest")},
        {QStringLiteral("gpt-5.6-sol"), QStringLiteral("GPT-5.6 Sol"), QStringLiteral("Previous flagship")},
        {QStringLiteral("gpt-5-codex"), QStringLiteral("GPT-5 Codex"), QStringLiteral("Tuned for agentic coding")},
        {QStringLiteral("gpt-5-mini"), QStringLiteral("GPT-5 mini"), QStringLiteral("Fast")},
    };
    // Engines without rows share this empty list, so callers can loop over the result without a
    // special case.
    static const QList<EngineModelRow> none;
    switch (engine.kind) {
        case Engine::claudeCode: return claude;
        case Engine::codex: return codex;
        default: return none;
    }
}

const QList<EngineEffortRow>& engineEfforts(const Engine& engine) {
    static const QList<EngineEffortRow> claude = {
        {QStringLiteral("low"), QStringLiteral("Low")},   {QStringLiteral("medium"), QStringLiteral("Medium")},
        {QStringLiteral("high"), QStringLiteral("High")}, {QStringLiteral("xhigh"), QStringLiteral("Extra high")},
        {QStringLiteral("max"), QStringLiteral("Max")},
    };
    static const QList<EngineEffortRow> none;
    // Both operands are static lists of the same type, so the conditional yields a reference and
    // copies nothing.
    return engine.kind == Engine::claudeCode ? claude : none;
}
