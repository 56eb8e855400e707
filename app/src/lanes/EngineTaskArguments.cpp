#include "lanes/EngineTaskArguments.h"

#include "engines/EngineBinaryName.h"

namespace {

bool readsAsOption(const QString& task) { return task.startsWith(QLatin1Char('-')); }

// Linux takes at most 128 KiB in one argument (with 4 KiB pages, the smallest).
constexpr qsizetype argumentBytes = 128 * 1024 - 1;

// Claude Code and Codex end their options at "--" and read what follows as the prompt.
bool endsOptionsAtDoubleDash(const Engine& engine) {
    return engine.kind == Engine::claudeCode || engine.kind == Engine::codex;
}

}  // namespace

std::optional<QString> engineTaskRefusal(const Engine& engine, const QString& task, bool fromProgram) {
    // Said before the terminal starts, not as a failed start: the program's own prompt takes no more.
    if (task.size() * 3 > argumentBytes && task.toUtf8().size() > argumentBytes)
        return QStringLiteral("The task is longer than a command line takes (128 KiB); start the engine without it "
                              "and paste the task in.");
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
