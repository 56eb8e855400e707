#include "chatpane/ApprovalText.h"

#include "chatstate/ShellCommand.h"
#include "foundation/VisibleText.h"

namespace {

const QString kToolUse = QStringLiteral("Use tool ");

// What a shell will run: the command, or the title of a shell call whose engine reports only that.
std::optional<QString> commandText(const ToolCall& call) {
    if (call.command) return call.command;
    if (call.kind == ToolCallKind::execute && !call.title.trimmed().isEmpty()) return call.title;
    return std::nullopt;
}

}  // namespace

QString ApprovalText::heading(const ToolCall& call) {
    return call.title.startsWith(kToolUse) ? VisibleText::escapedLine(call.title) : QStringLiteral("Needs you");
}

QString ApprovalText::detail(const ToolCall& call, const ToolPresentation::Connectors& connectors) {
    if (call.title.startsWith(kToolUse)) return visible(call.detail.value_or(QStringLiteral("Arguments not reported")));
    // The command itself, never a summary of it: a summary reads what it understands of the
    // quoting, and the shell may understand it otherwise.
    if (const std::optional<QString> command = commandText(call))
        return command->trimmed().isEmpty() ? ShellCommand::summary(*command) : visible(*command);
    if (!call.diffs.isEmpty()) return QStringLiteral("Edit ") + visible(call.diffs.first().path);
    const ToolPresentation::Row row = ToolPresentation::row(call, connectors);
    return visible(row.detail ? row.label + QStringLiteral(" \u00B7 ") + *row.detail : row.label);
}

QString ApprovalText::visible(const QString& text) {
    return VisibleText::escaped(text).replace(u'\n', QStringLiteral("\u23CE\n"));
}

QString ApprovalText::counter(int count) { return count >= 2 ? QStringLiteral("1/%1").arg(count) : QString(); }
