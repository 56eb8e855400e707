#include "foundation/Graphemes.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include <algorithm>

#include <unicode/uchar.h>

namespace {

// Below U+0300 there are no combining marks, so every code unit is a
// character of its own, except a carriage return before a line feed.
bool everyUnitIsACharacter(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 0x300 || (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) return false;
    }
    return true;
}

bool isBlankSpaceUnit(QChar unit) { return unit == u' ' || unit == u'\t' || unit.category() == QChar::Separator_Space; }

}  // namespace

Graphemes::Graphemes(QStringView text) : text_(text), simple_(everyUnitIsACharacter(text)) {
    if (simple_) return;
    // QTextBoundaryFinder wants a QString; the copy lives only while we collect the starts.
    const QString copy = text.toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
    bounds_.push_back(0);
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) bounds_.push_back(next);
    if (bounds_.back() != text.size()) bounds_.push_back(text.size());
}

QString leadingCharacters(QStringView text, qsizetype count) {
    if (count <= 0) return {};
    // A character is rarely longer than a few code units: a window this wide holds `count` of them
    // unless they are unusually long, and then fewer are kept.
    const qsizetype window = count * 16 + 64;
    const Graphemes characters(text.size() <= window ? text : text.first(window));
    // A window shorter than the text may end inside its last character, which is never kept.
    const qsizetype available = text.size() <= window ? characters.size() : characters.size() - 1;
    if (available <= count && text.size() <= window) return text.toString();
    return characters.slice(0, std::min(count, available)).toString();
}

bool cutToCharacters(QString& text, qsizetype limit) {
    // Fewer code units than the limit are fewer characters: the usual short text costs nothing.
    if (text.size() <= limit) return false;
    QString kept = leadingCharacters(text, limit);
    if (kept.size() == text.size()) return false;
    text = std::move(kept);
    return true;
}

qsizetype Graphemes::countLeading(QChar c) const {
    qsizetype count = 0;
    while (is(count, c)) ++count;
    return count;
}

bool Graphemes::isBoundary(QStringView text, qsizetype position) {
    if (position <= 0 || position >= text.size()) return true;
    // A character never spans a line feed, so the surrounding line decides; of a long line, the
    // units around the position, as a character is a few units long: a position in a text that
    // grows is judged in the same time however long its line.
    constexpr qsizetype around = 256;
    const QStringView before = text.sliced(std::max<qsizetype>(0, position - around), std::min(position, around));
    const qsizetype lineStart = position - before.size() + before.lastIndexOf(u'\n') + 1;
    if (lineStart == position) return true;
    const QStringView after = text.sliced(position, std::min(text.size() - position, around));
    const qsizetype lineEnd = after.contains(u'\n') ? position + after.indexOf(u'\n') : position + after.size();
    const QStringView line = text.sliced(lineStart, lineEnd - lineStart);
    if (everyUnitIsACharacter(line)) return true;
    const QString copy = line.toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
    finder.setPosition(position - lineStart);
    return finder.isAtBoundary();
}

namespace CharacterClass {

char32_t firstCodePoint(QStringView character) {
    if (character.isEmpty()) return 0;
    if (character.size() >= 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(character[0], character[1]);
    return character[0].unicode();
}

bool isAlphabetic(QStringView character) {
    return u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_ALPHABETIC);
}

bool isNumeric(QStringView character) {
    return u_getIntPropertyValue(UChar32(firstCodePoint(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(QStringView character) {
    return u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_WHITE_SPACE);
}

bool isHexDigit(QStringView character) {
    if (character.size() != 1) return false;
    const char16_t c = character[0].unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

namespace {
bool isSingleCodePoint(QStringView character) {
    return character.size() == 1 || (character.size() == 2 && character[0].isHighSurrogate());
}
}  // namespace

bool isUppercase(QStringView character) {
    if (isSingleCodePoint(character)) return u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_UPPERCASE);
    const QString text = character.toString();
    return text.toUpper() == text && text.toLower() != text;
}

bool isLowercase(QStringView character) {
    if (isSingleCodePoint(character)) return u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_LOWERCASE);
    const QString text = character.toString();
    return text.toLower() == text && text.toUpper() != text;
}

bool isBlankSpace(QStringView character) { return character.size() == 1 && isBlankSpaceUnit(character[0]); }

}  // namespace CharacterClass

QStringView trimmedCharacters(QStringView text) {
    if (text.isEmpty() || (!isBlankSpaceUnit(text.front()) && !isBlankSpaceUnit(text.back()))) return text;
    const Graphemes characters(text);
    qsizetype first = 0;
    qsizetype last = characters.size();
    while (first < last && CharacterClass::isBlankSpace(characters.at(first))) ++first;
    while (last > first && CharacterClass::isBlankSpace(characters.at(last - 1))) --last;
    return characters.slice(first, last);
}
