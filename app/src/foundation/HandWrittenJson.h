#pragma once

#include <QByteArray>
#include <QByteArrayView>

// JSON as people and some tools write it by hand: `//` and `/* */` comments, and a comma before a
// closing bracket. The plain JSON keeps every other byte where it was (each dropped byte becomes a
// space, a line break stays a line break), so a strict parser's positions and line numbers still
// point into the text as written. A block comment that is never closed stays as written, so the
// parser fails where it begins.
QByteArray plainJson(QByteArrayView text);

// The 1-based line of a byte position (0-based) of the text.
int lineAt(QByteArrayView text, qsizetype position);
