/*
 * Turns code into coloured runs for the base class to write. Each setter returns early on an equal
 * value, which spares a needless rewrite; otherwise it stores the value, signals and calls
 * rewrite. The runs are built afresh from the current members, with nothing kept between calls.
 */
#include "CodeBlockContent.h"

#include "Highlighter.h"

#include <QClipboard>
#include <QGuiApplication>

void CodeBlockContent::setCode(const QString& code) {
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
    rewrite();
}

void CodeBlockContent::setLanguage(const QString& language) {
    if (language == m_language)
        return;
    m_language = language;
    emit languageChanged();
    rewrite();
}

void CodeBlockContent::setFont(const QFont& font) {
    if (font == m_font)
        return;
    m_font = font;
    emit fontChanged();
    rewrite();
}

void CodeBlockContent::setKindColors(const QList<QColor>& colors) {
    if (colors == m_kindColors)
        return;
    m_kindColors = colors;
    emit kindColorsChanged();
    rewrite();
}

void CodeBlockContent::copy() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_code);
}

QList<StyledTextWriter::Run> CodeBlockContent::runs() {
    QList<Run> styled;
    for (const Highlighter::Token& token : Highlighter::tokenize(m_code, m_language)) {
        QTextCharFormat format;
        format.setFont(m_font);
        const qsizetype kind = qsizetype(token.kind);
        // A kind past the end of the list keeps the default colour: with three colours, kind 3
        // gets none, so a short or empty list is allowed.
        if (kind < m_kindColors.size())
            format.setForeground(m_kindColors[kind]);
        styled.append(Run{token.text.toString(), format});
    }
    return styled;
}
