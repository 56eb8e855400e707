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

    // Opens a link of the text when its scheme is one that opens directly.
    Q_INVOKABLE bool openLink(const QString& link) const;

signals:
    void sourceChanged();
    void fontChanged();
    void colorChanged();
    void codeFontChanged();
    void linkColorChanged();
    void hasCodeChanged();

protected:
    QList<Run> runs() override;

private:
    QString source_;
    QFont font_;
    QColor color_;
    QFont codeFont_;
    QColor linkColor_;
    bool hasCode_ = false;
    InlineMarkdownCache cache_;
};
