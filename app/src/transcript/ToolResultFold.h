#pragma once

// How much of a tool output the result view draws: folded to 12 lines (300 for
// Markdown) or 10 result entries until the user unfolds it, command output from its end
// and documents from their beginning, and never more than a bounded number of characters of
// those lines (an output of one huge line would take seconds to lay out); and the colouring of
// JSON keys and values.

#include <QList>
#include <QString>
#include <optional>

#include "transcript/ToolResultPresentation.h"

namespace ToolResultFold {

constexpr int shownResults = 10;
// Characters of the folded lines drawn at most; "…" marks where they were cut. Monospaced
// output shows about twelve wrapped lines of a wide transcript (laying out more takes longer
// than a frame); Markdown, folded to 300 lines, shows more.
constexpr qsizetype shownCharacters = 1500;
constexpr qsizetype shownMarkdownCharacters = 4000;

int limit(ToolResultPresentation::Format format);
// Lines split at line feeds, empty ones included.
int lineCount(const QString& text);
QString shownText(const QString& text, ToolResultPresentation::Format format, bool showAll);
// "Show less", "Show all (40 lines)", "Show all (1 line)", "5 more"; none when nothing is folded.
std::optional<QString> foldTitle(const ToolResultPresentation& rendered, bool showAll);

// A JSON string literal: an object key (muted) or a string value (text colour).
struct JsonSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    bool key = false;
    bool operator==(const JsonSpan&) const = default;
};
QList<JsonSpan> jsonSpans(const QString& text);

}  // namespace ToolResultFold
