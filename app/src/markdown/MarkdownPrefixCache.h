#pragma once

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
// A long paragraph is cut between two of its lines, or between two words of a long
// line, once its part since the last cut holds `paragraphPart` units: each part is
// a paragraph block of its own, the later ones marked `continued`, so neither
// parsing nor laying out the growing end of a long paragraph costs the length of
// the paragraph. Joining continued parts to the block before them with a space
// gives the blocks of a full parse.
class MarkdownPrefixCache {
public:
    // About a window's height of text: a part that comes into view is laid out whole.
    static constexpr qsizetype defaultParagraphPart = 2048;

    explicit MarkdownPrefixCache(qsizetype paragraphPart = defaultParagraphPart) : paragraphPart_(paragraphPart) {}

    const QList<MarkdownBlocks::Block>& blocks(const QString& text);
    // The blocks of the last text with `added` appended: the same as blocks() of the whole,
    // without reading what came before. The cache then holds that text alone, so it grows
    // in place.
    const QList<MarkdownBlocks::Block>& append(QStringView added);

    // How many leading blocks of the last answer are the blocks of the answer
    // before it, unchanged.
    qsizetype carriedOver() const { return carriedOver_; }

    // The last text, as given.
    const QString& text() const { return rawIsSource_ ? source_ : raw_; }
    const QString& source() const { return source_; }
    QString committed() const { return source_.first(committed_); }
    const QList<MarkdownBlocks::Block>& stable() const { return stable_; }
    const QList<MarkdownBlocks::Block>& rendered() const { return rendered_; }

private:
    bool grows(const QString& text) const;
    // Reads `addition` at the end of the source; false when it completes a character, which
    // may change the last block.
    bool appendSource(QStringView addition);
    void restart(const QString& text);
    void setRaw(const QString& text);
    void scanLines();
    qsizetype cutWithinLine(qsizetype start, qsizetype end);
    void parseTail();

    qsizetype paragraphPart_;
    // A text without a carriage return is its own normalised form: the source stands for it, so
    // a long answer is held once rather than twice.
    QString raw_;
    bool rawIsSource_ = true;
    qsizetype rawSettled_ = 0;
    QString source_;
    // The length of the committed prefix of the source.
    qsizetype committed_ = 0;
    // The committed text ends inside a paragraph.
    bool committedInParagraph_ = false;
    QList<MarkdownBlocks::Block> stable_;
    QList<MarkdownBlocks::Block> rendered_;
    qsizetype carriedOver_ = 0;

    // What the complete lines of the source read so far leave open, in
    // positions of the source.
    struct Scan {
        qsizetype read = 0;
        // Just after the last cut point.
        qsizetype cut = 0;
        // The last cut point lies inside a paragraph.
        bool cutInParagraph = false;
        // The cut points inside a paragraph not committed yet: each ends a part.
        QList<qsizetype> paragraphCuts;
        // Where the part of the paragraph read last begins; -1 when the last line read
        // was no paragraph line.
        qsizetype paragraphPart = -1;
        bool listOpen = false;
        int listBase = 0;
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
