/*
 * Escapes text one code point at a time: both public functions run the same loop, which asks
 * `hidden` about each character, and they differ only in how a line feed is written. Going through
 * UCS-4 lets characters above U+FFFF, such as the tags, be tested whole instead of as two
 * surrogates.
 */
#include "foundation/VisibleText.h"

#include <QChar>

namespace {

// Characters drawn as nothing that are not format characters: the fillers, the combining
// grapheme joiner, the free variation selectors and the rest of the tag block.
bool ignorable(char32_t c) {
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 ||
           (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0xE0000 && c <= 0xE0FFF);
}

QString escape(char32_t c) {
    if (c == U'\t') return QStringLiteral("\\t");
    if (c == U'\r') return QStringLiteral("\\r");
    return QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
}

QString written(const QString& text, bool keepLineFeeds) {
    QString shown;
    shown.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        // Tested first, because `hidden` answers false for a line feed and the last branch would
        // keep it even on one line.
        if (c == U'\n')
            shown += keepLineFeeds ? QStringLiteral("\n") : QStringLiteral("\\n");
        else if (VisibleText::hidden(c))
            shown += escape(c);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

}  // namespace

bool VisibleText::hidden(char32_t c) {
    if (c == U'\n') return false;
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: return ignorable(c);
    }
}

QString VisibleText::escaped(const QString& text) { return written(text, true); }

QString VisibleText::escapedLine(const QString& text) { return written(text, false); }
