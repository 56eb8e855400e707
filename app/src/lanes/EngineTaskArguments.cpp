#include "lanes/EngineTaskArguments.h"

#include "engines/EngineBinaryName.h"

namespace {

bool readsAsOption(const QString& task) { return task.startsWith(QLatin1Char('-')); }

// Claude Code and Codex end their options at "--" and read what follows as the prompt.
bool endsOptionsAtDoubleDash(const Engine& engine) {
    return engine.kind == Engine::claudeCode || engine.kind == Engine::codex;
}

}  // namespace

std::optional<QString> engineTaskRefusal(const Engine& engine, const QString& task, bool fromProgram) {
    if (!readsAsOption(task)) return std::nullopt;
    if (fromProgram) return QStringLiteral("A task cannot begin with \"-\": the engine would read it as an option.");
    if (!endsOptionsAtDoubleDash(engine))
        return displayName(engine) +
               QStringLiteral(" would read a task that begins with \"-\" as an option; reword the task's start.");
    return std::nullopt;
}

std::optional<QStringList> engineTaskArguments(const Engine& engine, const QString& task) {
    if (task.isEmpty()) return QStringList();
    if (engineTaskRefusal(engine, task, false)) return std::nullopt;
    if (readsAsOption(task)) return QStringList{QStringLiteral("--"), task};
    return QStringList{task};
}
