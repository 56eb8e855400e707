#pragma once

#include <QColor>
#include <QFont>

#include "markdown/Highlighter.h"
#include "markdown/StyledTextWriter.h"

// The highlighted code of a code block, each token in the colour of its kind.
// The code is written as plain text and coloured line by line, each line from
// what the line before left open (a block comment, a string). While the code
// streams in, each growth appends to the document and colours again only the
// lines from the last one written: the result is the same as writing the whole
// code. A piece of longer code (a line of a code block, a row of a file
// preview) starts inside what the lines before it left open.
class CodeBlockContent : public StyledTextWriter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    // What the code's first line starts inside: a Highlighter::Carry.
    Q_PROPERTY(int carry READ carry WRITE setCarry NOTIFY carryChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    // One colour per highlighter kind, in the kinds' order.
    Q_PROPERTY(QList<QColor> kindColors READ kindColors WRITE setKindColors NOTIFY kindColorsChanged)
    // The width of the longest line. The text item is given its width from
    // this: asking a text item for its implicit width lays out every line again.
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)

public:
    using StyledTextWriter::StyledTextWriter;

    QString code() const { return code_; }
    void setCode(const QString& code);
    QString language() const { return language_; }
    void setLanguage(const QString& language);
    int carry() const { return int(carry_); }
    void setCarry(int carry);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QList<QColor> kindColors() const { return kindColors_; }
    void setKindColors(const QList<QColor>& colors);
    qreal naturalWidth() const { return naturalWidth_; }

signals:
    void codeChanged();
    void languageChanged();
    void carryChanged();
    void fontChanged();
    void kindColorsChanged();
    void naturalWidthChanged();

protected:
    QList<Run> runs() override;
    void written(QTextDocument* document) override;

private:
    bool writeGrowth();
    // Colours the lines from `firstLine` to the document's end.
    void colourFrom(QTextDocument* document, int firstLine);
    QTextCharFormat colourOf(Highlighter::Kind kind) const;
    // The format of the written text: the font and the plain colour.
    QTextCharFormat plainFormat() const;

    QString code_;
    QString language_;
    Highlighter::Carry carry_ = Highlighter::Carry::none;
    QFont font_;
    QList<QColor> kindColors_;
    qreal naturalWidth_ = 0;
    // The code the document shows, and the first line the last write changed.
    QString written_;
    int changedLine_ = 0;
};
