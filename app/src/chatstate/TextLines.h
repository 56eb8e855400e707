#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The pieces of a text between its line feeds, by user-perceived characters: a carriage
// return followed by a line feed is one character and does not end a line.
QList<QStringView> piecesBetweenLineFeeds(QStringView text);

// The lines of an edited text: 0 when empty, else its line feeds (a carriage return before one
// changes nothing) plus an unterminated last line.
int editedLineCount(QStringView text);

// The text without the escape sequences a terminal acts on (colours, cursor moves, titles):
// what a command printed, as it reads on screen.
QString withoutTerminalEscapes(const QString& text);

// Whether any character of the text is white space, line breaks included.
bool containsWhiteSpace(QStringView text);

// Spaces, tabs and the other space separators; not line breaks.
bool isHorizontalSpace(QChar unit);

// The text without horizontal white space at either end (line breaks stay).
QString trimmedHorizontally(QStringView text);

// The lines of a fenced code block holding the text: the fence is longer than any run of
// backticks inside, at least three, the first line carries the language.
QStringList fencedBlock(const QString& text, const QString& language);
