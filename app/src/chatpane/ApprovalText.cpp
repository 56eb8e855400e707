#include "chatpane/ApprovalText.h"

#include "chatstate/ShellCommand.h"

namespace {

const QString kToolUse = QStringLiteral("Use tool ");

// Characters that change how text reads without being seen: bidirectional embeddings,
// overrides and isolates, zero-width marks.
bool isInvisible(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF || c == 0x061C;
}

// What a shell will run: the command, or the title of a shell call whose engine reports only that.
std::optional<QString> commandText(const ToolCall& call) {
    if (call.command) return call.command;
    if (call.kind == ToolCallKind::execute && !call.title.trimmed().isEmpty()) return call.title;
    return std::nullopt;
}

}  // namespace

QString ApprovalText::heading(const ToolCall& call) {
    return call.title.startsWith(kToolUse) ? call.title : QStringLiteral("Needs you");
}

QString ApprovalText::detail(const ToolCall& call, const ToolPresentation::Connectors& connectors) {
    if (call.title.startsWith(kToolUse)) return call.detail.value_or(QStringLiteral("Arguments not reported"));
    if (const std::optional<QString> command = commandText(call)) {
        const QString cleaned = ShellCommand::clean(*command);
        return cleaned.trimmed().isEmpty() ? ShellCommand::summary(*command) : visible(cleaned);
    }
    if (!call.diffs.isEmpty()) return QStringLiteral("Edit ") + call.diffs.first().path;
    const ToolPresentation::Row row = ToolPresentation::row(call, connectors);
    return row.detail ? row.label + QStringLiteral(" \u00B7 ") + *row.detail : row.label;
}

std::optional<QString> ApprovalText::exactCommand(const ToolCall& call) {
    const std::optional<QString> command = commandText(call);
    if (!command) return std::nullopt;
    return visible(*command);
}

QString ApprovalText::visible(const QString& command) {
    QString shown;
    for (const char32_t c : command.toUcs4()) {
        if (c == U'\n') {
            shown += QStringLiteral("\u23CE\n");
        } else if (c == U'\r') {
            shown += QStringLiteral("\\r");
        } else if (c == U'\t') {
            shown += QStringLiteral("\\t");
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || isInvisible(c)) {
            shown += QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

QString ApprovalText::help(const ToolCall& call, const ToolPresentation::Connectors& connectors) {
    const QString summary = detail(call, connectors);
    const std::optional<QString> exact = exactCommand(call);
    if (!exact) return summary;
    return summary + QStringLiteral("\n\nRuns exactly:\n") + *exact;
}

QString ApprovalText::counter(int count) { return count >= 2 ? QStringLiteral("1/%1").arg(count) : QString(); }
