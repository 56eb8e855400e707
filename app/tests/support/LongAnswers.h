#pragma once

#include <QByteArray>
#include <QString>

// Long answers of every shape an engine writes, as the tests and benches stream them: the
// sizes the views must bear are 50,000 lines or 3 MB. Each ends in words of its own, which a
// view at its end shows.
namespace LongAnswers {

// One paragraph of short lines, numbered from 1.
inline QString prose(int lines) {
    QString text;
    for (int n = 1; n <= lines; ++n)
        text += QStringLiteral("Line %1 of the answer, where the parser keeps reading the text.\n")
                    .arg(n, 5, 10, QLatin1Char('0'));
    return text;
}

// A header and `rows` rows; the last row's second cell reads "item <rows>".
inline QString table(int rows) {
    QString text = QStringLiteral("| Row | Name | Value | Note |\n|---|---|--:|---|\n");
    for (int n = 1; n <= rows; ++n)
        text += QStringLiteral("| %1 | item %2 | %3 | ok |\n")
                    .arg(n, 5, 10, QLatin1Char('0'))
                    .arg(n)
                    .arg(n * 0.5, 0, 'f', 1);
    return text;
}

// A block quote of `lines` lines, numbered from 1.
inline QString quote(int lines) {
    QString text;
    for (int n = 1; n <= lines; ++n)
        text += QStringLiteral("> Line %1 of the quoted answer, where the reader keeps reading.\n")
                    .arg(n, 5, 10, QLatin1Char('0'));
    return text;
}

// One line of numbers, about `size` units long, ending in "999999 endofline".
inline QString numbers(qsizetype size) {
    QString text;
    text.reserve(size + 16);
    for (qint64 n = 1; text.size() < size - 16; ++n) text += QString::number(n * 7919 % 1000003) + u' ';
    return text + QStringLiteral("999999 endofline");
}

// One line of base64, about `size` units long without a space, ending in "ZZendofline".
inline QString base64(qsizetype size) {
    QByteArray bytes;
    bytes.reserve(size * 3 / 4 + 4);
    quint32 state = 2463534242u;
    while (bytes.size() * 4 / 3 < size - 16) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.append(char(state & 0xFF));
    }
    return QString::fromLatin1(bytes.toBase64()) + QStringLiteral("ZZendofline");
}

// A list of `lines` lines nested 0 to 10 deep, the depths taken in turn, numbered and bulleted
// lists in turn; every seventh line goes on with the text of an item rather than beginning one.
inline QString nestedList(int lines) {
    QString text;
    for (int n = 1; n <= lines; ++n) {
        const int depth = (n - 1) % 11;
        const QString indent(2 * depth, u' ');
        if (n % 7 == 0) {
            text += indent + QStringLiteral("  and the text of the item goes on here %1\n").arg(n);
        } else {
            const QString marker = (n / 11) % 2 ? QStringLiteral("- ") : QStringLiteral("1. ");
            text += indent + marker + QStringLiteral("item %1 at depth %2\n").arg(n).arg(depth);
        }
    }
    return text;
}

// Sections of headings, prose, short lists and small code blocks for about `lines` / 2 lines,
// then a code block of `lines` / 2 lines left open at the end.
inline QString proseThenCode(int lines) {
    QString text;
    for (int section = 0; text.count(u'\n') < lines / 2; ++section) {
        text += QStringLiteral("## Step %1\n\nThe parser reads **each line** once; see `parse()` and "
                               "[the notes](https://example.com/notes) for section %1.\n\n"
                               "- first point with `code`\n- second point\n\n"
                               "```swift\nlet value%1 = step(%1)\n```\n\n")
                    .arg(section);
    }
    text += QStringLiteral("```py\n");
    for (int n = 1; n <= lines / 2; ++n)
        text += QStringLiteral("    result_%1 = f(value_%1, 'step %1') if value_%1 > 0x1F else None  # keep\n").arg(n);
    return text;
}

}  // namespace LongAnswers
