#include "markdown/ParagraphHeight.h"

#include <QHash>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace {

// What a document written as the inline text writes it takes for `font`: the height of each
// line and the height around the lines, from a two-line and a one-line document, and each
// character's advance as the text item measures it.
class Metrics {
public:
    Metrics(const QFont& font, qreal lineSpacing) : font_(font) {
        const qreal one = height(lineSpacing, QStringLiteral("x"));
        const qreal two = height(lineSpacing, QStringLiteral("x\nx"));
        line_ = two - one;
        around_ = 2 * one - two;
    }

    qreal line() const { return line_; }
    qreal around() const { return around_; }

    qreal advance(QChar character) {
        if (const auto found = advances_.constFind(character.unicode()); found != advances_.cend()) return *found;
        QTextLayout layout(QString(character), font_);
        QTextOption option;
        option.setUseDesignMetrics(true);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        const qreal width = line.horizontalAdvance();
        layout.endLayout();
        return *advances_.insert(character.unicode(), width);
    }

private:
    qreal height(qreal lineSpacing, const QString& text) const {
        QTextDocument document;
        document.setDefaultFont(font_);
        document.setDocumentMargin(0);
        // As a text item draws with the default render type.
        document.setUseDesignMetrics(true);
        document.setTextWidth(1e6);
        QTextCursor cursor(&document);
        QTextBlockFormat block;
        block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.setBlockFormat(block);
        QTextCharFormat format;
        format.setFont(font_);
        cursor.insertText(text, format);
        return document.size().height();
    }

    QFont font_;
    qreal line_ = 0;
    qreal around_ = 0;
    QHash<char16_t, qreal> advances_;
};

Metrics& metrics(const QFont& font, qreal lineSpacing) {
    static QHash<QString, Metrics> known;
    const QString key = font.key() + u'/' + QString::number(lineSpacing);
    if (const auto found = known.find(key); found != known.end()) return *found;
    return *known.insert(key, Metrics(font, lineSpacing));
}

}  // namespace

qreal ParagraphHeight::estimate(QStringView text, const QFont& font, qreal lineSpacing, qreal width) {
    Metrics& m = metrics(font, lineSpacing);
    const qreal space = m.advance(u' ');
    qsizetype lines = 1;
    qreal x = 0;
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] == u'\n') {
            ++lines;
            x = 0;
            ++at;
            continue;
        }
        if (text[at] == u' ') {
            x += space;
            ++at;
            continue;
        }
        qreal word = 0;
        for (; at < text.size() && text[at] != u' ' && text[at] != u'\n'; ++at) word += m.advance(text[at]);
        // A word that does not fit goes to the next line; the spaces before it hang at the end.
        if (x > 0 && width > 0 && x + word > width) {
            ++lines;
            x = 0;
        }
        if (width > 0 && word > width) {
            lines += qsizetype(std::floor(word / width));
            word = std::fmod(word, width);
        }
        x += word;
    }
    return m.around() + qreal(lines) * m.line();
}
