#pragma once

#include <QString>

namespace ShellCommand {

// A shell command on one line: an outer `<shell> -lc '…'` wrapper (also -c, -lic, -ic,
// either quote) removed, the non-empty lines trimmed and joined with spaces; the whole
// command trimmed when that leaves nothing, and "Command" when that is empty too.
QString summary(const QString& command);

}  // namespace ShellCommand
