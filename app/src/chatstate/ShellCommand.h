#pragma once

#include <QString>
#include <QStringList>

// The readable forms of a shell command line that an engine reports, usually wrapped in a
// shell call (`/bin/zsh -lc '…'`). Positions and comparisons are by user-perceived characters.
namespace ShellCommand {

// The command without its shell wrapper and without the quotes around it.
QString clean(const QString& command);

// The cleaned command on one line: its non-empty lines trimmed and joined with a space;
// the trimmed input when that leaves nothing, and "Command" when that is empty too.
QString summary(const QString& command);

// The cleaned command split at line breaks, ";", "&&" and "||" outside quotes; "&&" and
// "||" stay at the start of the step they lead into. Empty steps are left out.
QStringList steps(const QString& command);

}  // namespace ShellCommand
