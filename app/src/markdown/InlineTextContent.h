#pragma once

#include <QColor>
#include <QFont>

#include "markdown/InlineMarkdown.h"
#include "markdown/StyledTextWriter.h"

// The styled text of an InlineText view: its inline markdown parsed once per
// source (one-entry cache), then styled on every write: code spans in the code
// font, strong text semibold, emphasis italic, links in the link colour.
class InlineTextContent : public StyledTextWriter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QFont codeFont READ codeFont WRITE setCodeFont NOTIFY codeFontChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY hasCodeChanged)
    // Where the first line should begin: a later part of a long paragraph goes on from where the
    // part before it ends. Taken when the text's first word fits on the rest of that line (any
    // text, with `breaksInsideWords`: a part cut inside a word); else the text begins a line.
    Q_PROPERTY(qreal joinIndent READ joinIndent WRITE setJoinIndent NOTIFY joinIndentChanged)
    Q_PROPERTY(bool breaksInsideWords READ breaksInsideWords WRITE setBreaksInsideWords NOTIFY joinIndentChanged)
    // Whether the first line begins at joinIndent.
    Q_PROPERTY(bool joinsFirstLine READ joinsFirstLine NOTIFY measured)
    // Measured after each layout when set: where the last line's text ends and where the line's
    // top lies, in the text item.
    Q_PROPERTY(bool measuresEnd READ measuresEnd WRITE setMeasuresEnd NOTIFY measured)
    Q_PROPERTY(qreal lastLineEnd READ lastLineEnd NOTIFY measured)
    Q_PROPERTY(qreal lastLineTop READ lastLineTop NOTIFY measured)

public:
    using StyledTextWriter::StyledTextWriter;

    QString source() const { return source_; }
    void setSource(const QString& source);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QFont codeFont() const { return codeFont_; }
    void setCodeFont(const QFont& font);
    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& color);
    bool hasCode() const { return hasCode_; }
    qreal joinIndent() const { return joinIndent_; }
    void setJoinIndent(qreal indent);
    bool breaksInsideWords() const { return breaksInsideWords_; }
    void setBreaksInsideWords(bool breaks);
    bool joinsFirstLine() const { return joinsFirstLine_; }
    bool measuresEnd() const { return measuresEnd_; }
    void setMeasuresEnd(bool measures);
    qreal lastLineEnd() const { return lastLineEnd_; }
    qreal lastLineTop() const { return lastLineTop_; }

    // Opens a link of the text when its scheme is one that opens directly.
    Q_INVOKABLE bool openLink(const QString& link) const;

    // Parsed inline markdown as styled runs: code spans in `codeFont` (and marked as such),
    // strong text semibold, emphasis italic, links in `linkColor` with their address.
    static QList<Run> style(const QList<InlineMarkdown::Run>& parsed, const QFont& font, const QColor& color,
                            const QFont& codeFont, const QColor& linkColor);

signals:
    void sourceChanged();
    void fontChanged();
    void colorChanged();
    void codeFontChanged();
    void linkColorChanged();
    void hasCodeChanged();
    void joinIndentChanged();
    void measured();

protected:
    QList<Run> runs() override;
    void written(QTextDocument* document) override;

private slots:
    void relayout();

private:
    // Begins the first line at joinIndent if its first word fits there, then measures.
    void join();
    // Whether the measures changed (and were announced).
    bool measure();
    // Follows the text item's layouts, which a new width changes.
    void follow();

    QString source_;
    QFont font_;
    QColor color_;
    QFont codeFont_;
    QColor linkColor_;
    bool hasCode_ = false;
    qreal joinIndent_ = 0;
    bool breaksInsideWords_ = false;
    bool joinsFirstLine_ = false;
    bool measuresEnd_ = false;
    qreal lastLineEnd_ = 0;
    qreal lastLineTop_ = 0;
    // The width the join was last decided at.
    qreal joinedWidth_ = -1;
    bool following_ = false;
    InlineMarkdownCache cache_;
};
