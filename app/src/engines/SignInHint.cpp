#include "engines/SignInHint.h"

#include <QtGlobal>
#include <algorithm>

namespace {

// A code span that shows `command` exactly: its fence is one backtick longer than the
// longest run inside, and a command that starts or ends with a backtick, or with a blank
// at both ends, gets one more blank each side (which the span strips again).
QString codeSpan(const QString& command) {
    qsizetype longestRun = 0;
    qsizetype run = 0;
    for (const QChar c : command) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    const QString fence(longestRun + 1, QLatin1Char('`'));
    const bool blankEnds =
        command.startsWith(QLatin1Char(' ')) && command.endsWith(QLatin1Char(' ')) && !command.trimmed().isEmpty();
    const bool pad = command.startsWith(QLatin1Char('`')) || command.endsWith(QLatin1Char('`')) || blankEnds;
    const QString inner = pad ? QLatin1Char(' ') + command + QLatin1Char(' ') : command;
    return fence + inner + fence;
}

}  // namespace

QString loginHint(const Engine& engine) {
    switch (engine.kind) {
        case Engine::claudeCode: return QStringLiteral("run `claude`, then `/login`");
        case Engine::codex: return QStringLiteral("run `codex login`");
        case Engine::cursorAgent: return QStringLiteral("run `cursor-agent login`");
        case Engine::grokBuild: return QStringLiteral("run `grok login`");
        case Engine::openCode: return QStringLiteral("run `opencode auth login`");
        case Engine::droid: return QStringLiteral("run `droid` and complete the login");
        case Engine::copilot: return QStringLiteral("run `copilot`, then `/login`");
        case Engine::geminiCli: return QStringLiteral("run `gemini` and follow the login");
        case Engine::kimiCode: return QStringLiteral("run `kimi`, then `/login`");
        case Engine::museCode: return QStringLiteral("run `muse` and follow the login");
        case Engine::other:
            return QStringLiteral("run ") + codeSpan(engine.binary) + QStringLiteral(" and sign in there");
    }
    Q_UNREACHABLE();
}
