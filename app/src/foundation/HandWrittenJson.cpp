/*
 * Cleans hand-written JSON in two passes over a copy of the same length: comments are blanked
 * first, then commas that stand before a closing bracket. Both passes track whether they are
 * inside a string, so "//" or ",]" in a value survives. Because no byte moves, lineAt() can be
 * given a parser's position in the cleaned text and the original alike.
 */
#include "foundation/HandWrittenJson.h"

#include <algorithm>

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Comments turned into spaces, line breaks kept; strings (escapes included) are left whole, and so
// is a block comment that is never closed.
QByteArray withoutComments(QByteArrayView text) {
    QByteArray plain(text.data(), text.size());
    bool inString = false;
    for (qsizetype at = 0; at < plain.size(); ++at) {
        const char c = plain[at];
        if (inString) {
            // Skips the escaped byte, so the quote in \" does not end the string.
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '/' && at + 1 < plain.size() && plain[at + 1] == '/') {
            for (; at < plain.size() && plain[at] != '\n'; ++at) plain[at] = ' ';
        } else if (c == '/' && at + 1 < plain.size() && plain[at + 1] == '*') {
            const qsizetype end = plain.indexOf("*/", at + 2);
            if (end < 0) break;
            for (; at < end + 2; ++at)
                if (plain[at] != '\n') plain[at] = ' ';
            --at;
        }
    }
    return plain;
}

}  // namespace

QByteArray plainJson(QByteArrayView text) {
    QByteArray plain = withoutComments(text);
    bool inString = false;
    for (qsizetype at = 0; at < plain.size(); ++at) {
        const char c = plain.at(at);
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c != ',') continue;
        qsizetype next = at + 1;
        while (next < plain.size() && isJsonSpace(plain.at(next))) ++next;
        if (next < plain.size() && (plain.at(next) == '}' || plain.at(next) == ']')) plain[at] = ' ';
    }
    return plain;
}

int lineAt(QByteArrayView text, qsizetype position) {
    const QByteArrayView before = text.first(std::clamp<qsizetype>(position, 0, text.size()));
    return int(std::count(before.begin(), before.end(), '\n')) + 1;
}
