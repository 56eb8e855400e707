/*
 * Turns the inline markdown of one text into styled runs for the document it is written to, then
 * settles where the first line begins and where the last one ends. A changed source, font or
 * colour leads to a new write through the base class, while the join settings and the measuring
 * work on the document as laid out. After a write, written() follows the text item and calls
 * join(), which ends in measure(); later layouts come back through relayout(), which joins again
 * only at a new width.
 */
#include "markdown/InlineTextContent.h"

#include "foundation/LinkPolicy.h"

#include <QAbstractTextDocumentLayout>
#include <QQuickItem>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

namespace {

template <class T>
bool assign(T& field, const T& value) {
    // Equal values return false, so setting the same value again causes neither a signal nor a
    // rewrite.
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

void InlineTextContent::setJoinIndent(qreal indent) {
    if (assign(joinIndent_, indent)) {
        emit joinIndentChanged();
        join();
    }
}

void InlineTextContent::setBreaksInsideWords(bool breaks) {
    if (assign(breaksInsideWords_, breaks)) {
        emit joinIndentChanged();
        join();
    }
}

void InlineTextContent::setMeasuresEnd(bool measures) {
    if (assign(measuresEnd_, measures)) measure();
}

void InlineTextContent::written(QTextDocument*) {
    follow();
    join();
}

void InlineTextContent::follow() {
    if (following_ || !document() || !document()->parent()) return;
    following_ = true;
    // The item lays its document out at a new width before it says so.
    QObject* item = document()->parent();
    // The item is known only as a QObject here, so its signals are matched by name at run time,
    // and relayout() has to stay a slot.
    connect(item, SIGNAL(widthChanged()), this, SLOT(relayout()));
    connect(item, SIGNAL(contentSizeChanged()), this, SLOT(relayout()));
}

void InlineTextContent::relayout() {
    const QTextDocument* document = writtenDocument();
    if (document && document->textWidth() != joinedWidth_) return join();
    measure();
}

void InlineTextContent::join() {
    QTextDocument* document = writtenDocument();
    if (!document) return;
    // Noted before the indent is set: should that lay the text out again, relayout() sees the same
    // width and only measures instead of coming back here.
    joinedWidth_ = document->textWidth();
    bool joins = false;
    // A negative text width means none is set, so any indent may be tried. Otherwise more than one
    // unit has to remain: at width 200 an indent of 198 is tried, one of 199 is not.
    if (joinIndent_ > 0 && (joinedWidth_ < 0 || joinIndent_ < joinedWidth_ - 1)) {
        setFirstLineIndent(joinIndent_);
        // Asking for the size makes the layout finish, so that the first line read below is
        // already the one with the indent.
        document->documentLayout()->documentSize();
        const QTextBlock first = document->firstBlock();
        const QTextLayout* layout = first.layout();
        const QString text = first.text();
        joins = true;
        if (layout && layout->lineCount() > 0 && !breaksInsideWords_) {
            // The first word fits when the first line ends after a space or where a line may
            // end (the finder does not say so between two numbers).
            const QTextLine line = layout->lineAt(0);
            // For "hello world" with a first line of "hello " this is 6, after a space, so the
            // join stands. A single word cut after 5 letters ends at no boundary and is refused.
            const int end = line.textStart() + line.textLength();
            if (end > 0 && end < text.size() && !text[end - 1].isSpace()) {
                QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
                breaks.setPosition(end);
                joins = breaks.isAtBoundary();
            }
        }
    }
    if (!joins) setFirstLineIndent(0);
    const bool changed = joins != joinsFirstLine_;
    joinsFirstLine_ = joins;
    // measure() announces new values by itself; the signal here covers a join that changed without
    // them, so it is not sent twice.
    if (!measure() && changed) emit measured();
}

bool InlineTextContent::measure() {
    QTextDocument* document = writtenDocument();
    if (!document || !measuresEnd_) return false;
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    layout->documentSize();
    const QTextBlock last = document->lastBlock();
    const QTextLayout* lines = last.layout();
    qreal end = 0;
    qreal top = 0;
    if (lines && lines->lineCount() > 0) {
        const QTextLine line = lines->lineAt(lines->lineCount() - 1);
        const QRectF block = layout->blockBoundingRect(last);
        end = block.x() + line.x() + line.naturalTextWidth();
        top = block.y() + line.y();
    }
    // qFuzzyCompare does not work near zero, hence the 1 added to both sides.
    if (qFuzzyCompare(end + 1, lastLineEnd_ + 1) && qFuzzyCompare(top + 1, lastLineTop_ + 1)) return false;
    lastLineEnd_ = end;
    lastLineTop_ = top;
    emit measured();
    return true;
}

bool InlineTextContent::openLink(const QString& link) const { return LinkPolicy::open(QUrl(link)); }

QList<StyledTextWriter::Run> InlineTextContent::runs() {
    const QList<Run> styled = style(cache_.parsed(source_), font_, color_, codeFont_, linkColor_);
    const bool code = std::any_of(styled.begin(), styled.end(),
                                  [](const Run& run) { return run.format.hasProperty(CodeSpanProperty); });
    if (code != hasCode_) {
        hasCode_ = code;
        emit hasCodeChanged();
    }
    return styled;
}

QList<StyledTextWriter::Run> InlineTextContent::style(const QList<InlineMarkdown::Run>& parsed, const QFont& font,
                                                      const QColor& color, const QFont& codeFont,
                                                      const QColor& linkColor) {
    using namespace InlineMarkdown;
    QList<Run> styled;
    for (const InlineMarkdown::Run& run : parsed) {
        QTextCharFormat format;
        format.setForeground(color);
        // Code wins over strong text: a run with intents 6 gets the code font as it is, one with
        // intents 3 gets semibold and italic.
        if (run.intents & Code) {
            format.setFont(codeFont);
            format.setProperty(CodeSpanProperty, true);
        } else if (run.intents & StronglyEmphasized) {
            QFont semibold = font;
            semibold.setWeight(QFont::DemiBold);
            format.setFont(semibold);
        } else {
            format.setFont(font);
        }
        // Set after the font, since setFont() writes the italic and strikeout properties too and
        // would undo them.
        if (run.intents & Emphasized) format.setFontItalic(true);
        if (run.intents & Strikethrough) format.setFontStrikeOut(true);
        if (!run.link.isEmpty()) {
            format.setForeground(linkColor);
            format.setAnchor(true);
            format.setAnchorHref(run.link);
        }
        styled.append(Run{run.text, format});
    }
    return styled;
}
