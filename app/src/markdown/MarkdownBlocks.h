#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

// The block grammar of answers and messages: a small line-based grammar of
// its own (no setext headings, no indented code, no nested quotes). Inline
// markup inside block texts is left for the inline text view.
namespace MarkdownBlocks {

struct ListItem {
    QString text;
    // Raw lines of the item's nested list, drawn by a nested markdown view.
    QStringList children;
    friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct Heading {
    int level = 1;
    QString text;
    friend bool operator==(const Heading&, const Heading&) = default;
};
struct Paragraph {
    QString text;
    // A later part of one long paragraph, which the prefix cache cuts into parts of bounded
    // size so that laying out its growing end stays cheap: drawn joined to the block before.
    bool continued = false;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct Bullets {
    QList<ListItem> items;
    bool ordered = false;
    friend bool operator==(const Bullets&, const Bullets&) = default;
};
struct Code {
    QString language;
    QString code;
    friend bool operator==(const Code&, const Code&) = default;
};
struct Quote {
    QString text;
    friend bool operator==(const Quote&, const Quote&) = default;
};
struct Table {
    QStringList header;
    QList<QStringList> rows;
    friend bool operator==(const Table&, const Table&) = default;
};
struct Rule {
    friend bool operator==(const Rule&, const Rule&) = default;
};

using Block = std::variant<Heading, Paragraph, Bullets, Code, Quote, Table, Rule>;

// The blocks of a whole text, in text order; never fails.
QList<Block> parse(QStringView text);
// The same for a text whose line endings are already normalised. The prefix
// cache parses its chunks with this: normalising twice would turn "\r\r\n"
// into a line feed where a full parse keeps a carriage return.
QList<Block> parseNormalized(QStringView normalized);

// Line tests. heading(), isRule() and plainLine() take a trimmed line; the others trim themselves.
std::optional<std::pair<int, QString>> heading(QStringView trimmedLine);
bool isRule(QStringView trimmedLine);
bool isTableSeparator(QStringView line);
QStringList cells(QStringView line);
std::optional<std::pair<bool, QString>> listMarker(QStringView line);
int indent(QStringView line);
// Whether a line that is not blank, no fence and no list item is a paragraph line whatever
// lines follow it: no heading, rule or quote, and no line the next one could make a table's
// header.
bool plainLine(QStringView trimmedLine);

// Line preparation, shared with the prefix cache.
QString normalizedLineEndings(const QString& text);
QList<QStringView> splitLines(QStringView normalized);
bool isBlank(QStringView line);
// The fence a trimmed line opens ("```" or "~~~"), or empty.
QStringView fenceOpener(QStringView trimmedLine);
bool beginsWithFence(QStringView trimmedLine, QStringView fence);

}  // namespace MarkdownBlocks
