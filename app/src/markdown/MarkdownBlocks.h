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
    // Raw lines of the item's nested lists, as the list's own lines less the list's indentation
    // and two more characters.
    QStringList children;
    friend bool operator==(const ListItem&, const ListItem&) = default;
};

// One list open at some point of a list's lines: its indentation (in the lines of its level),
// whether it is numbered, and how many items it has so far.
struct ListLevel {
    int base = 0;
    bool ordered = false;
    int count = 0;
    friend bool operator==(const ListLevel&, const ListLevel&) = default;
};

struct Heading {
    int level = 1;
    QString text;
    friend bool operator==(const Heading&, const Heading&) = default;
};
// The prefix cache cuts a long paragraph, quote, table or list into parts of bounded size, so
// that neither parsing nor laying out its growing end costs its whole length: each later part
// is `continued`, drawn joined to the part before it.
struct Paragraph {
    QString text;
    bool continued = false;
    // Cut inside a word: joined to the part before without a space.
    bool glued = false;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct Bullets {
    QList<ListItem> items;
    bool ordered = false;
    bool continued = false;
    // The first item goes on with the last item of the part before: it holds that item's
    // further text (each line after a space) and nested lines, and has no marker of its own.
    bool continuesItem = false;
    // The lists open where a continued part begins, outermost first: its items are numbered
    // on from theirs.
    QList<ListLevel> levels;
    friend bool operator==(const Bullets&, const Bullets&) = default;
};
struct Code {
    QString language;
    QString code;
    friend bool operator==(const Code&, const Code&) = default;
};
struct Quote {
    QString text;
    bool continued = false;
    bool glued = false;
    friend bool operator==(const Quote&, const Quote&) = default;
};
struct Table {
    QStringList header;
    QList<QStringList> rows;
    // A later part: its rows go on under the part before, with the same header (not drawn again).
    bool continued = false;
    friend bool operator==(const Table&, const Table&) = default;
};
struct Rule {
    friend bool operator==(const Rule&, const Rule&) = default;
};

using Block = std::variant<Heading, Paragraph, Bullets, Code, Quote, Table, Rule>;

// What the text before a piece of a longer text leaves open at the piece's start: the piece's
// first lines go on with that block, as later parts of it.
struct Opening {
    enum class Kind { none, paragraph, quote, table, list };
    Kind kind = Kind::none;
    // The piece begins inside a line, whatever that rest of the line looks like.
    bool midLine = false;
    // ... inside a word.
    bool glued = false;
    // The open table's header.
    QStringList header;
    // The open list's indentation and the lists open at the piece's start, outermost first.
    int listBase = 0;
    QList<ListLevel> levels;
    friend bool operator==(const Opening&, const Opening&) = default;
};

// The blocks of a whole text, in text order; never fails.
QList<Block> parse(QStringView text);
// The same for a text whose line endings are already normalised, beginning inside what
// `opening` leaves open. The prefix cache parses its chunks with this: normalising twice would
// turn "\r\r\n" into a line feed where a full parse keeps a carriage return.
QList<Block> parseNormalized(QStringView normalized, const Opening& opening = {});

// Follows the nesting of one list as its lines come: the items of the list itself and the
// lines of their nested lists (as ListItem::children holds them), numbering each item by its
// place in its own list, as the nested views of a full parse would draw it.
class ListNesting {
public:
    struct Entry {
        // 0 for the list's own items.
        int depth = 0;
        // Its number in its list, counting from 1; 0 for a line that is no item of its own.
        int number = 0;
        bool ordered = false;
        QString text;
    };

    // Starting inside `levels` (as a continued part does), or at a new list when empty.
    explicit ListNesting(QList<ListLevel> levels, bool ordered);

    // A new item of the list itself.
    Entry item();
    // A line of the last item's nested lists; an entry of number 0 is text that goes on with
    // the last entry of its depth.
    Entry child(QStringView line);
    const QList<ListLevel>& levels() const { return levels_; }

private:
    QList<ListLevel> levels_;
};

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
// Whether the first character of `text` is exactly `c`.
bool beginsWithCharacter(QStringView text, QChar c);
// The fence a trimmed line opens ("```" or "~~~"), or empty.
QStringView fenceOpener(QStringView trimmedLine);
bool beginsWithFence(QStringView trimmedLine, QStringView fence);

}  // namespace MarkdownBlocks
