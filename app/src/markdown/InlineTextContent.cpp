#include "markdown/InlineTextContent.h"

#include "foundation/LinkPolicy.h"

#include <QUrl>

namespace {

template <class T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

void InlineTextContent::setSource(const QString& source) {
    if (assign(source_, source)) {
        emit sourceChanged();
        update();
    }
}

void InlineTextContent::setFont(const QFont& font) {
    if (assign(font_, font)) {
        emit fontChanged();
        rewrite();
    }
}

void InlineTextContent::setColor(const QColor& color) {
    if (assign(color_, color)) {
        emit colorChanged();
        rewrite();
    }
}

void InlineTextContent::setCodeFont(const QFont& font) {
    if (assign(codeFont_, font)) {
        emit codeFontChanged();
        rewrite();
    }
}

void InlineTextContent::setLinkColor(const QColor& color) {
    if (assign(linkColor_, color)) {
        emit linkColorChanged();
        rewrite();
    }
}

bool InlineTextContent::openLink(const QString& link) const { return LinkPolicy::open(QUrl(link)); }

QList<StyledTextWriter::Run> InlineTextContent::runs() {
    using namespace InlineMarkdown;
    QList<Run> styled;
    bool code = false;
    for (const InlineMarkdown::Run& run : cache_.parsed(source_)) {
        QTextCharFormat format;
        format.setForeground(color_);
        if (run.intents & Code) {
            format.setFont(codeFont_);
            format.setProperty(CodeSpanProperty, true);
            code = true;
        } else if (run.intents & StronglyEmphasized) {
            QFont semibold = font_;
            semibold.setWeight(QFont::DemiBold);
            format.setFont(semibold);
        } else {
            format.setFont(font_);
        }
        if (run.intents & Emphasized) format.setFontItalic(true);
        if (run.intents & Strikethrough) format.setFontStrikeOut(true);
        if (!run.link.isEmpty()) {
            format.setForeground(linkColor_);
            format.setAnchor(true);
            format.setAnchorHref(run.link);
        }
        styled.append(Run{run.text, format});
    }
    if (code != hasCode_) {
        hasCode_ = code;
        emit hasCodeChanged();
    }
    return styled;
}
