#include "markdown/CodeBlockContent.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocument>

#include <algorithm>

namespace {

// Document positions of a text: a carriage return and line feed written in one
// insert make one line end.
int documentLength(QStringView text) {
    return int(text.size() - text.count(u"\r\n"));
}

} // namespace

void CodeBlockContent::setCode(const QString& code) {
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
    if (!writeGrowth())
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
    m_written = m_code;
    m_tokens = tokensFrom(0);
    return runsFrom(0, 0);
}

void CodeBlockContent::written(QTextDocument* document) {
    const qreal width = document->idealWidth();
    if (qFuzzyCompare(width, m_naturalWidth))
        return;
    m_naturalWidth = width;
    emit naturalWidthChanged();
}

QList<CodeBlockContent::Span> CodeBlockContent::tokensFrom(qsizetype from) const {
    QList<Span> spans;
    for (const Highlighter::Token& token : Highlighter::tokenize(QStringView(m_code).sliced(from), m_language))
        spans.append(Span{token.text.constData() - m_code.constData(), token.text.size(), token.kind});
    return spans;
}

// The runs of the written tokens from `first` on, the first one without its
// first `skipped` characters.
QList<StyledTextWriter::Run> CodeBlockContent::runsFrom(qsizetype first, qsizetype skipped) const {
    QList<Run> styled;
    for (qsizetype i = first; i < m_tokens.size(); ++i) {
        const Span& token = m_tokens[i];
        const qsizetype skip = i == first ? skipped : 0;
        QTextCharFormat format;
        format.setFont(m_font);
        const qsizetype kind = qsizetype(token.kind);
        if (kind < m_kindColors.size())
            format.setForeground(m_kindColors[kind]);
        styled.append(Run{m_written.sliced(token.start + skip, token.length - skip), format});
    }
    return styled;
}

// When the code grew, only the tokens from the one holding the written code's
// last line feed can change: every earlier token ends before that line feed
// and looks no further than its own end. Those are read again, and the
// document is rewritten from the first character that differs.
bool CodeBlockContent::writeGrowth() {
    if (!writable() || !m_code.startsWith(m_written))
        return false;
    const qsizetype lastLineFeed = m_written.lastIndexOf(u'\n');
    if (lastLineFeed < 0)
        return false;
    const auto holding = std::upper_bound(m_tokens.cbegin(), m_tokens.cend(), lastLineFeed,
                                          [](qsizetype at, const Span& token) { return at < token.start; }) - 1;
    qsizetype first = holding - m_tokens.cbegin();
    const QList<Span> fresh = tokensFrom(holding->start);

    qsizetype same = 0;
    while (same < fresh.size() && first < m_tokens.size() && fresh[same] == m_tokens[first])
        ++same, ++first;
    // A token that only grew keeps its written characters, except a final
    // carriage return: with the line feed after it, it must be written again
    // as one line end.
    qsizetype kept = 0;
    if (first < m_tokens.size() && same < fresh.size()) {
        const Span& was = m_tokens[first];
        const Span& now = fresh[same];
        if (now.start == was.start && now.kind == was.kind && now.length >= was.length)
            kept = m_written[was.start + was.length - 1] == u'\r' ? was.length - 1 : was.length;
    }
    const qsizetype from = first < m_tokens.size() ? m_tokens[first].start + kept : m_written.size();
    const int removed = documentLength(QStringView(m_written).sliced(from));

    m_written = m_code;
    m_tokens.resize(first);
    m_tokens.append(fresh.sliced(same));
    replaceEnd(removed, runsFrom(first, kept));
    return true;
}
