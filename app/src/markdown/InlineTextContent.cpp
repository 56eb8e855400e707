#include "markdown/InlineTextContent.h"

#include "foundation/LinkPolicy.h"

#include <QUrl>

namespace {

template <class T>
bool assign(T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

void InlineTextContent::setSource(const QString& source) {
    if (assign(m_source, source)) {
        emit sourceChanged();
        rewrite();
    }
}

void InlineTextContent::setFont(const QFont& font) {
    if (assign(m_font, font)) {
        emit fontChanged();
        rewrite();
    }
}

void InlineTextContent::setColor(const QColor& color) {
    if (assign(m_color, color)) {
        emit colorChanged();
        rewrite();
    }
}

void InlineTextContent::setCodeFont(const QFont& font) {
    if (assign(m_codeFont, font)) {
        emit codeFontChanged();
        rewrite();
    }
}

void InlineTextContent::setLinkColor(const QColor& color) {
    if (assign(m_linkColor, color)) {
        emit linkColorChanged();
        rewrite();
    }
}

bool InlineTextContent::openLink(const QString& link) const {
    return LinkPolicy::open(QUrl(link));
}

QList<StyledTextWriter::Run> InlineTextContent::runs() {
    using namespace InlineMarkdown;
    QList<Run> styled;
    bool code = false;
    for (const InlineMarkdown::Run& run : m_cache.parsed(m_source)) {
        QTextCharFormat format;
        format.setForeground(m_color);
        if (run.intents & Code) {
            format.setFont(m_codeFont);
            format.setProperty(CodeSpanProperty, true);
            code = true;
        } else if (run.intents & StronglyEmphasized) {
            QFont semibold = m_font;
            semibold.setWeight(QFont::DemiBold);
            format.setFont(semibold);
        } else {
            format.setFont(m_font);
        }
        if (run.intents & Emphasized)
            format.setFontItalic(true);
        if (run.intents & Strikethrough)
            format.setFontStrikeOut(true);
        if (!run.link.isEmpty()) {
            format.setForeground(m_linkColor);
            format.setAnchor(true);
            format.setAnchorHref(run.link);
        }
        styled.append(Run{run.text, format});
    }
    if (code != m_hasCode) {
        m_hasCode = code;
        emit hasCodeChanged();
    }
    return styled;
}
