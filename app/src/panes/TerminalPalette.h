#pragma once

#include <QColor>
#include <QList>

// The 16 ANSI colours (black, red, green, yellow, blue, magenta, cyan, white, then their
// bright forms) for the dark and the light appearance.
namespace TerminalPalette {
const QList<QColor>& dark();
const QList<QColor>& light();
}  // namespace TerminalPalette
