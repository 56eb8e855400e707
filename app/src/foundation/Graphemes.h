#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A text read as user-perceived characters (extended grapheme clusters).
// Positions are character indices; offset() maps them back to UTF-16 units.
class Graphemes {
public:
    explicit Graphemes(QStringView text);

    qsizetype size() const { return simple_ ? text_.size() : qsizetype(bounds_.size()) - 1; }
    qsizetype offset(qsizetype index) const { return simple_ ? index : bounds_[size_t(index)]; }
    QStringView at(qsizetype index) const { return text_.sliced(offset(index), offset(index + 1) - offset(index)); }
    // Characters [from, to) as a slice of the text.
    QStringView slice(qsizetype from, qsizetype to) const {
        return text_.sliced(offset(from), offset(to) - offset(from));
    }
    QStringView from(qsizetype index) const { return text_.sliced(offset(index)); }
    // True when character `index` exists and is exactly the one code unit `c`
    // (a "#" carrying a combining accent is not a "#").
    bool is(qsizetype index, QChar c) const {
        if (index < 0 || index >= size()) return false;
        return simple_ ? text_[index] == c : (at(index).size() == 1 && at(index)[0] == c);
    }
    // Number of leading characters equal to `c`.
    qsizetype countLeading(QChar c) const;

    // True when `position` (UTF-16 units) lies between two characters of `text`; judged from the
    // 256 units on either side, which hold any character but a pathological one.
    static bool isBoundary(QStringView text, qsizetype position);

private:
    QStringView text_;
    bool simple_ = true;  // every code unit is a character of its own
    std::vector<qsizetype> bounds_;  // character starts plus the end, when not simple
};

// The first `count` characters of the text, all of it when it has no more; only as much of a long
// text is read as those characters take, so a megabyte is never segmented to keep a line of it.
QString leadingCharacters(QStringView text, qsizetype count);
// Cuts the text to its first `limit` characters; whether anything was cut.
bool cutToCharacters(QString& text, qsizetype limit);

// Character properties, tested on a character's first code point unless said otherwise.
namespace CharacterClass {
char32_t firstCodePoint(QStringView character);
bool isAlphabetic(QStringView character);
bool isNumeric(QStringView character);  // any Unicode numeric type
bool isWhiteSpace(QStringView character);  // the White_Space property
// One code point among 0-9, a-f, A-F or their full-width forms.
bool isHexDigit(QStringView character);
bool isUppercase(QStringView character);
bool isLowercase(QStringView character);
// Markdown's white space: one space, tab or other space separator (Zs).
bool isBlankSpace(QStringView character);
}  // namespace CharacterClass

// The text with markdown white space removed at both ends, by characters.
QStringView trimmedCharacters(QStringView text);
