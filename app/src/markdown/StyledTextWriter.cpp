#include "markdown/StyledTextWriter.h"

#include <QQmlComponent>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

void StyledTextWriter::setDocument(QQuickTextDocument* document) {
    if (document == document_) return;
    document_ = document;
    written_.reset();
    emit documentChanged();
    rewrite();
}

void StyledTextWriter::setLineSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing, lineSpacing_)) return;
    lineSpacing_ = spacing;
    written_.reset();
    emit lineSpacingChanged();
    rewrite();
}

void StyledTextWriter::setFirstLineIndent(qreal indent) {
    if (qFuzzyCompare(indent + 1, firstLineIndent_ + 1)) return;
    firstLineIndent_ = indent;
    if (!writable()) return;
    QTextCursor cursor(target()->firstBlock());
    QTextBlockFormat format;
    format.setTextIndent(indent);
    cursor.mergeBlockFormat(format);
}

void StyledTextWriter::classBegin() {
    // The first write waits for the whole component, the text item included: the item applies
    // its font, text options and width as it completes, each a full layout of what it holds.
    connect(qmlAttachedPropertiesObject<QQmlComponent>(this), SIGNAL(completed()), this, SLOT(start()));
}

void StyledTextWriter::start() {
    complete_ = true;
    rewrite();
}

QTextDocument* StyledTextWriter::target() const {
    QTextDocument* document = document_->textDocument();
    // The view is read-only: an undo history would only keep every streamed
    // write alive.
    if (document->isUndoRedoEnabled()) document->setUndoRedoEnabled(false);
    return document;
}

void StyledTextWriter::rewrite() {
    // Until the component is complete the TextEdit may still reset its document.
    if (!writable()) return;
    QList<Run> next = runs();
    QTextCursor cursor(target());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    block.setTextIndent(firstLineIndent_);
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat({});
    for (const Run& run : next) cursor.insertText(run.text, run.format);
    keepGlyphs(cursor.document()->begin());
    cursor.endEditBlock();
    written_ = std::move(next);
    written(cursor.document());
}

void StyledTextWriter::update() {
    if (!writable()) return;
    if (!written_) {
        rewrite();
        return;
    }
    QList<Run> next = runs();
    const QList<Run>& old = *written_;
    qsizetype same = 0;
    while (same < old.size() && same < next.size() && old[same].text == next[same].text &&
           old[same].format == next[same].format)
        ++same;
    qsizetype removed = 0;
    for (qsizetype i = same; i < old.size(); ++i) removed += old[i].text.size();
    QList<Run> added = next.sliced(same);
    // The first differing run may only have grown: its old text stays.
    if (same < old.size() && !added.isEmpty() && old[same].format == added.first().format &&
        added.first().text.startsWith(old[same].text)) {
        removed -= old[same].text.size();
        added.first().text.remove(0, old[same].text.size());
    }
    if (removed > 0 || !added.isEmpty()) write(int(removed), added);
    written_ = std::move(next);
}

void StyledTextWriter::replaceEnd(int positions, const QList<Run>& runs) {
    if (!writable()) return;
    written_.reset();
    write(positions, runs);
}

void StyledTextWriter::write(int positions, const QList<Run>& runs) {
    QTextCursor cursor(target());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.setPosition(cursor.position() - positions, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    const QTextBlock changed = cursor.block();
    for (const Run& run : runs) cursor.insertText(run.text, run.format);
    keepGlyphs(changed);
    cursor.endEditBlock();
    written(cursor.document());
}

void StyledTextWriter::keepGlyphs(QTextBlock from) {
    // The text item builds its nodes from the lines' glyphs right after the layout; a layout
    // that dropped them would have every line of the block shaped a second time to draw it.
    for (; from.isValid(); from = from.next()) from.layout()->setCacheEnabled(true);
}
