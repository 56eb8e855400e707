/*
 * Turns an approval, a pair of times, an engine's exit or a delegation into the text a row shows.
 * The functions share no state and none calls another, so each can be changed alone;
 * approvalDetail chooses between several sources, and age picks its unit by size.
 */
#include "inbox/InboxRowText.h"

#include "chatstate/ShellCommand.h"
#include "delegation/Delegation.h"
#include "engines/EngineBinaryName.h"
#include "foundation/VisibleText.h"

namespace InboxRowText {

QString approvalDetail(const ApprovalRequest& request) {
    static const QString toolPrefix = QStringLiteral("Use tool ");
    const QString& title = request.toolCall.title;
    if (title.startsWith(toolPrefix, Qt::CaseSensitive))
        return QStringLiteral("wants to use ") + VisibleText::escapedLine(title.mid(toolPrefix.size()));
    // The title prefix wins over a command, and a command over diffs, so a request with a command
    // and two diffs shows the command alone.
    if (request.toolCall.command) return VisibleText::escapedLine(ShellCommand::summary(*request.toolCall.command));
    if (!request.toolCall.diffs.isEmpty())
        return QStringLiteral("Edit ") + VisibleText::escapedLine(request.toolCall.diffs.first().path);
    return VisibleText::escapedLine(title);
}

std::optional<QString> reason(const ApprovalRequest& request) {
    if (!request.reason) return std::nullopt;
    const QString trimmed = request.reason->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QString age(const QDateTime& since, const QDateTime& now) {
    // Whole seconds, the fraction dropped toward zero.
    const qint64 seconds = since.msecsTo(now) / 1000;
    // Truncation already turns a lead under one second into 0; this catches longer ones, such as
    // -1500 ms, which becomes -1.
    if (seconds < 0) return QStringLiteral("0s");
    if (seconds < 60) return QString::number(seconds) + QLatin1Char('s');
    // The divisions drop the remainder: 3599 seconds give "59m", 3600 give "1h" and 90000 give
    // "1d".
    if (seconds < 3600) return QString::number(seconds / 60) + QLatin1Char('m');
    if (seconds < 86400) return QString::number(seconds / 3600) + QLatin1Char('h');
    return QString::number(seconds / 86400) + QLatin1Char('d');
}

QString exitLine(const Engine& engine, std::int32_t code) {
    return displayName(engine) + QStringLiteral(" exited with code ") + QString::number(code);
}

QString delegationLine(const Delegation& delegation) {
    return displayName(engineFromBinaryName(delegation.workerEngine)) + QStringLiteral(" \u2192 ") +
           displayName(engineFromBinaryName(delegation.reviewerEngine)) + QStringLiteral(" \u00b7 round ") +
           QString::number(delegation.round) + QStringLiteral(" of ") + QString::number(delegation.maxRounds);
}

}  // namespace InboxRowText
