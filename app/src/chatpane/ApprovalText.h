#pragma once

// What the approval banner says about a request: the heading, the detail (a command with
// every line break shown, so a second command never reads as arguments of the first), the
// exact command the user approves (escaped, every line break visible) and the counter.

#include <QString>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "transcript/ToolPresentation.h"

namespace ApprovalText {

// The title of an MCP tool use ("Use tool …"), else "Needs you".
QString heading(const ToolCall& call);
// A command without its shell wrapper, made visible line by line; else what the call does.
QString detail(const ToolCall& call, const ToolPresentation::Connectors& connectors);
// The command exactly as it will run, made visible: the call's command, or the title of a
// shell call that reports no command; none for other calls.
std::optional<QString> exactCommand(const ToolCall& call);
// Control characters and invisible direction marks as escapes, each line break shown as
// "⏎" before the break itself.
QString visible(const QString& command);
// The hover help of the detail line: the detail, then the exact command when there is one.
QString help(const ToolCall& call, const ToolPresentation::Connectors& connectors);
// "1/3" while more than one request waits; empty otherwise.
QString counter(int count);

}  // namespace ApprovalText
