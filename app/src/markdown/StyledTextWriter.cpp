#include "markdown/StyledTextWriter.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

void StyledTextWriter::setDocument(QQuickTextDocument* document) {
    if (document == document_) return;
    document_ = document;
    emit documentChanged();
    rewrite();
}

void StyledTextWriter::setLineSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing, lineSpacing_)) return;
    lineSpacing_ = spacing;
    emit lineSpacingChanged();
    rewrite();
}

void StyledTextWriter::componentComplete() {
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
    QTextCursor cursor(target());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat({});
    for (const Run& run : runs()) cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
    written(cursor.document());
}

void StyledTextWriter::replaceEnd(int positions, const QList<Run>& runs) {
    if (!writable()) return;
    QTextCursor cursor(target());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.setPosition(cursor.position() - positions, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (const Run& run : runs) cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
    written(cursor.document());
}
