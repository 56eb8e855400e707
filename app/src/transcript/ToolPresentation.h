#pragma once

// Readable text for tool calls: the label, detail, icon and command flag of one call (tool
// rows, the approval banner), the one-line summary of a run of calls (a tool group's header),
// and how MCP tool and server names become words. Pure functions.

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "boundary/BoundaryRecords.h"

namespace ToolPresentation {

struct Row {
    QString label;
    // Shown after the label, behind "· ".
    std::optional<QString> detail;
    // A system symbol name.
    QString icon;
    // The label summarises a shell command; views draw it in the code font.
    bool command = false;
    // The exact command of a shell call, for showing beside its summary where it is approved.
    std::optional<QString> fullCommand;
    bool operator==(const Row&) const = default;
};

// An MCP tool: its server (or the connector the app's own server forwards to) and its name.
struct Identity {
    QString server;
    QString tool;
    bool operator==(const Identity&) const = default;
};

// Connector slug → connector name.
using Connectors = QMap<QString, QString>;

// Unfinished calls (pending, in progress) read in the present tense, the others in the past.
Row row(const ToolCall& call, const Connectors& connectors);
// The same with the count caption of a search call's output, when its caller classified it already.
Row row(const ToolCall& call, const Connectors& connectors, const std::optional<QString>& searchCount);

// "Ran 2 commands, read 3 files": present tense while `running` and a call is unfinished.
QString group(const QList<ToolCall>& calls, bool running);

// "mcp__<server>__<tool>" as words; none for any other name.
std::optional<Identity> identity(const QString& name, const Connectors& connectors);

// A tool or server name as words: split at "_", "-" and spaces, the first word capitalised,
// known acronyms and brands in their written form.
QString humanize(const QString& name);

}  // namespace ToolPresentation
