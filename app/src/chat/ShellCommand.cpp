/*
 * Shortens a shell command to a single line for display.
 */
#include "chat/ShellCommand.h"

#include <QRegularExpression>
#include <QStringList>

QString ShellCommand::summary(const QString& command) {
    // The back reference demands the same quote at both ends, and the dot also matches line feeds,
    // so a script of several lines unwraps too.
    static const QRegularExpression wrapper(
        QStringLiteral(R"(\A\s*(?:\S*/)?(?:ba|z|da|k|fi)?sh\s+-(?:l?i?c)\s+(['"])(.*)\1\s*\z)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch wrapped = wrapper.match(command);
    const QString inner = wrapped.hasMatch() ? wrapped.captured(2) : command;

    QStringList lines;
    for (const QString& line : inner.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    if (!lines.isEmpty()) return lines.join(QLatin1Char(' '));
    // Reached for `sh -c ''`, whose inner text is empty; the wrapper itself is then shown.
    const QString whole = command.trimmed();
    return whole.isEmpty() ? QStringLiteral("Command") : whole;
}
