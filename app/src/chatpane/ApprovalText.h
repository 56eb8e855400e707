#pragma once

// What the approval banner says about a request: the heading, the detail (the exact command
// that will run, every hidden character escaped and every line break shown, so a second command
// never reads as arguments of the first) and the counter.

#include <QString>

#include "boundary/BoundaryRecords.h"
#include "transcript/ToolPresentation.h"

namespace ApprovalText {

// The title of an MCP tool use ("Use tool …") on one line, else "Needs you".
QString heading(const ToolCall& call);
// A command exactly as it will run, made visible line by line; else what the call does, made
// visible as well.
QString detail(const ToolCall& call, const ToolPresentation::Connectors& connectors);
// Hidden characters as escapes, each line break shown as "⏎" before the break itself.
QString visible(const QString& text);
// "1/3" while more than one request waits; empty otherwise.
QString counter(int count);

}  // namespace ApprovalText
