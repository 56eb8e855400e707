#pragma once

#include <optional>
#include <utility>

#include "markdown/MarkdownBlocks.h"

// One markdown view's memory of a growing text: blocks before the last blank
// line outside a code fence, or before the end of a closed fence, are final and
// never parsed again, so a streaming answer costs parsing only its unsettled
// tail; a fence still open at the end is read line by line as it grows. A text that grows at its end
// costs the work of what it adds and of its open tail, never of the whole
// text: what lies before the open tail is taken as unchanged while the open
// tail still reads as before. Any other change parses the text again. Main
// thread only; it announces nothing.
//
// A long paragraph, quote, table or list is cut into parts of bounded size, each a block of its
// own, the later ones marked `continued`, so neither parsing nor laying out the growing end of
// a long block costs its whole length. A part holds `paragraphPart` units, and a part of a
// table or a list at most `partLines` lines: it is cut between two of its lines, and a
// paragraph or a quote also inside a long line, between two words, or inside a word too long
// to wait for its end. Joining the continued parts to the block before them gives the blocks
// of a full parse: text with a space (or without one, for a part cut inside a word), a table's
// rows, a list's items (the first item of a part that continues one adding its text and nested
// lines to it).
class MarkdownPrefixCache {
public:
    // About a window's height of text: a part that comes into view is laid out whole.
    static constexpr qsizetype defaultParagraphPart = 2048;
    // About a window's height of table rows or list lines.
    static constexpr int defaultPartLines = 32;

    explicit MarkdownPrefixCache(qsizetype paragraphPart = defaultParagraphPart, int partLines = defaultPartLines)
        : paragraphPart_(paragraphPart), partLines_(partLines) {}

    const QList<MarkdownBlocks::Block>& blocks(const QString& text);
    // The blocks of the last text with `added` appended: the same as blocks() of the whole,
    // without reading what came before. The cache then holds that text alone, so it grows
    // in place.
    const QList<MarkdownBlocks::Block>& append(QStringView added);

    // How many leading blocks of the last answer are the blocks of the answer
    // before it, unchanged.
    qsizetype carriedOver() const { return carriedOver_; }
    // Whether the last answer ends in the code of a fence still open that the answer before
    // ended in too: its code only grew.
    bool openCodeGrew() const { return openCodeGrew_; }

    // The last text, as given.
    const QString& text() const { return rawIsSource_ ? source_ : raw_; }
    const QString& source() const { return source_; }
    QString committed() const { return source_.first(committed_); }
    const QList<MarkdownBlocks::Block>& stable() const { return stable_; }
    const QList<MarkdownBlocks::Block>& rendered() const { return rendered_; }

private:
    using Opening = MarkdownBlocks::Opening;
    using Kind = Opening::Kind;

    bool grows(const QString& text) const;
    // Reads `addition` at the end of the source; false when it completes a character, which
    // may change the last block.
    bool appendSource(QStringView addition);
    void restart(const QString& text);
    void scanLines();
    // Reads the line not ended yet, which a long paragraph or quote is cut inside as it grows.
    void scanGrowingLine();
    // Whether the open block's part, begun before `at`, is full.
    bool partFull(qsizetype at) const;
    void cutAt(qsizetype at, Opening opening);
    // Cuts the open paragraph's or quote's text from `start` to `end` (inside one line) as its
    // part fills; returns the last cut, or -1 when there was none.
    qsizetype cutWithinLine(qsizetype start, qsizetype end);
    void parseTail();

    qsizetype paragraphPart_;
    int partLines_;
    // A text without a carriage return is its own normalised form: the source stands for it, so
    // a long answer is held once rather than twice.
    QString raw_;
    bool rawIsSource_ = true;
    qsizetype rawSettled_ = 0;
    QString source_;
    // The length of the committed prefix of the source, and what it leaves open.
    qsizetype committed_ = 0;
    Opening committedOpening_;
    QList<MarkdownBlocks::Block> stable_;
    QList<MarkdownBlocks::Block> rendered_;
    qsizetype carriedOver_ = 0;
    // Where the open fence the last answer ended in begins, or -1.
    qsizetype openFenceAt_ = -1;
    bool openCodeGrew_ = false;

    // What the complete lines of the source read so far leave open, in
    // positions of the source.
    struct Scan {
        qsizetype read = 0;
        // The line at `read` is the rest of a line cut inside: it goes on with the open block.
        bool midLine = false;
        // Just after the last cut point, and what is open there.
        qsizetype cut = 0;
        Opening cutOpening;
        // The cut points inside a block not committed yet: each ends a part.
        QList<std::pair<qsizetype, Opening>> cuts;
        // The block the lines read leave open (a paragraph, quote, table or list), where its
        // part begins and how many lines the part holds.
        Kind open = Kind::none;
        qsizetype part = 0;
        int partLines = 0;
        int listBase = 0;
        std::optional<MarkdownBlocks::ListNesting> nesting;
        QStringList header;
        // Where the last line read begins, when it may be a table's header.
        qsizetype headerLine = -1;
        // The open fence, empty when none is; its opener line, code and language.
        QString fence;
        qsizetype fenceLine = 0;
        qsizetype codeStart = 0;
        QString language;
    };
    Scan scan_;
    // The blocks between the last cut point and the open fence's opener line at beforeFenceAt_.
    QList<MarkdownBlocks::Block> beforeFence_;
    qsizetype beforeFenceAt_ = -1;
};
