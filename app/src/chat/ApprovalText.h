#pragma once

// What the approval banner says about a request: the heading, the one-line detail, the
// exact command the user approves (escaped, every line break visible) and the counter.

#include <QString>
#include <optional>

#include "bridge/BoundaryRecords.h"
#include "chat/ToolPresentation.h"

namespace ApprovalText {

// The title of an MCP tool use ("Use tool …"), else "Needs you".
QString heading(const ToolCall& call);
QString detail(const ToolCall& call, const ToolPresentation::Connectors& connectors);
// The command exactly as it will run, made visible; none for a call without one.
std::optional<QString> exactCommand(const ToolCall& call);
// Control characters and invisible direction marks as escapes, each line break shown as
// "⏎" before the break itself.
QString visible(const QString& command);
// The hover help of the detail line: the detail, then the exact command when there is one.
QString help(const ToolCall& call, const ToolPresentation::Connectors& connectors);
// "1/3" while more than one request waits; empty otherwise.
QString counter(int count);

}  // namespace ApprovalText
