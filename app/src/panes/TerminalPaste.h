#pragma once

#include <QString>

// Pasted text as it may reach a program: line breaks become carriage returns, and escape
// sequences (the bracket's own end marker among them) and every other control character but
// the tab are removed, so a paste can never end the bracket, move the cursor or run anything
// it does not show.
namespace TerminalPaste {

QString sanitised(const QString& text);

}  // namespace TerminalPaste
