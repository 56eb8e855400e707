#include "panes/TerminalPaste.h"

namespace {

bool isFinalByte(char16_t c) { return c >= 0x40 && c <= 0x7E; }

// The length of the escape sequence that starts at `at` (an ESC): a control sequence up to its
// final byte, a string command up to its terminator, or ESC and the one character after it.
qsizetype escapeLength(const QString& text, qsizetype at) {
    const qsizetype size = text.size();
    if (at + 1 >= size) return 1;
    const char16_t kind = text[at + 1].unicode();
    if (kind == u'[') {
        qsizetype end = at + 2;
        while (end < size && !isFinalByte(text[end].unicode())) ++end;
        return std::min(end + 1, size) - at;
    }
    if (kind == u']' || kind == u'P' || kind == u'_' || kind == u'^' || kind == u'X') {
        for (qsizetype end = at + 2; end < size; ++end) {
            if (text[end] == u'\a') return end + 1 - at;
            if (text[end] == u'\033' && end + 1 < size && text[end + 1] == u'\\') return end + 2 - at;
        }
        return size - at;
    }
    return 2;
}

}  // namespace

QString TerminalPaste::sanitised(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        const char16_t c = text[at].unicode();
        if (c == u'\033') {
            at += escapeLength(text, at);
            continue;
        }
        if (c == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') {
            ++at;
            continue;
        }
        if (c == u'\n' || c == u'\r')
            result.append(u'\r');
        else if (c == u'\t' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)))
            result.append(text[at]);
        ++at;
    }
    return result;
}
