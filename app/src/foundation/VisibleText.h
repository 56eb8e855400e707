#pragma once

#include <QString>

// Text from outside made safe to read before the user acts on it: every character that draws
// nothing, turns the direction of what follows, or breaks a line without being a line feed is
// written as an escape ("\t", "\r", "\u{202E}", "\u{E0041}"), so what is shown is what is there.
namespace VisibleText {

// Whether `c` is written as an escape: control characters other than the line feed, format
// characters (bidirectional marks, embeddings, overrides and isolates, zero-width characters,
// word joiners, soft hyphens, tag characters), the line and paragraph separators, and the
// other characters a font draws as nothing (fillers, variation selectors).
bool hidden(char32_t c);

// The text with every hidden character escaped; line feeds are kept as they are.
QString escaped(const QString& text);

// The same on one line: a line feed is written "\n" as well.
QString escapedLine(const QString& text);

}  // namespace VisibleText
