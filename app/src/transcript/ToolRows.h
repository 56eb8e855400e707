#pragma once

// What a tool group row and its tool rows show: icons, status, edit statistics, the
// expandable payload and accessibility texts, as plain values the views bind to. What a
// call's output says comes from `outputs`, which classifies each output once.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "transcript/ToolOutputs.h"
#include "transcript/ToolPresentation.h"

namespace ToolRows {

// "+12 −3" for an edit with diffs; none for every other call.
std::optional<QString> diffStat(const ToolCall& call);

// The call's output shown as its result presentation would: failed also when the output
// says so.
bool failed(const ToolCall& call, ToolOutputs& outputs);
// Something to show when opened: diffs, a command (even empty) or a non-empty output.
bool expandable(const ToolCall& call);
// "failed", "running", "completed" or "cancelled".
QString status(const ToolCall& call, ToolOutputs& outputs);
// The folder of a read file: its title without the last path component.
QString readFolder(const QString& title);

// The group's symbol by the tools and kinds of its calls.
QString groupIcon(const QList<ToolCall>& calls);
int failures(const QList<ToolCall>& calls, ToolOutputs& outputs);
// The turn runs and a call is pending or in progress.
bool live(const QList<ToolCall>& calls, bool running);
// "failed", "completed", "running" or "idle".
QString groupStatus(const QList<ToolCall>& calls, bool running, ToolOutputs& outputs);
QString groupAccessibleName(const QList<ToolCall>& calls, bool running, ToolOutputs& outputs);

// One tool row for the view.
QVariantMap callView(const ToolCall& call, bool running, const ToolPresentation::Connectors& connectors,
                     ToolOutputs& outputs);
// A group header for the view; its rows, one callView per call, come from the transcript rows.
QVariantMap groupView(const QList<ToolCall>& calls, bool running, ToolOutputs& outputs);

}  // namespace ToolRows
