/*
 * Turns a git command's result into a branch and commit, or into nothing when the result has any
 * other shape.
 */
#include "lanes/FleetBase.h"

#include <QStringList>

bool isFullCommitId(const QString& text) {
    // There is no upper bound, so the 64 digits of a SHA-256 id pass as well.
    if (text.size() < 40) return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

std::optional<FleetBase> readFleetBase(const CommandResult& result) {
    if (!result.code || *result.code != 0 || result.timedOut) return std::nullopt;
    QStringList lines;
    for (const QString& line : result.output.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
    if (lines.size() != 2 || !isFullCommitId(lines[1])) return std::nullopt;
    return FleetBase{lines[0], lines[1]};
}
