#pragma once

#include <QString>

// A start that cannot go on says why on screen, not only on standard error: a user who started
// the application from the launcher sees no terminal.
namespace StartFailure {

// Writes the sentence to standard error and, in an application with a screen, shows it in a
// message box until the user dismisses it.
void tell(const QString& sentence);
// Tells the sentence, then ends the process with a failure status.
[[noreturn]] void stop(const QString& sentence);

}  // namespace StartFailure
