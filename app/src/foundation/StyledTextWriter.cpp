/*
 * Fills a Qt Quick text document with the formatted pieces that runs() supplies. A new document, a
 * new line spacing and the component's completion each lead to rewrite(), which does nothing until
 * completion and a document are both there, so the setters may come in any order.
 */
#include "StyledTextWriter.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

void StyledTextWriter::setDocument(QQuickTextDocument* document) {
    if (document == m_document)
        return;
    m_document = document;
    emit documentChanged();
    rewrite();
}

void StyledTextWriter::setLineSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing, m_lineSpacing))
        return;
    m_lineSpacing = spacing;
    emit lineSpacingChanged();
    rewrite();
}

void StyledTextWriter::componentComplete() {
    m_complete = true;
    rewrite();
}

void StyledTextWriter::rewrite() {
    // Until the component is complete the TextEdit may still reset its document.
    if (!m_complete || !m_document)
        return;
    QTextDocument* document = m_document->textDocument();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    QTextBlockFormat block;
    block.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
    // One block survives the removal with its old formats, so both are reset before inserting.
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat({});
    for (const Run& run : runs())
        cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
}
