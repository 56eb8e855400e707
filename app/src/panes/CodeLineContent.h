#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QVariantList>

#include "markdown/StyledTextWriter.h"

// One row of a code preview written into its TextEdit: each piece ({text, kind}) in
// the colour of its highlighter kind, a piece without a kind in the text colour.
class CodeLineContent : public StyledTextWriter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList pieces READ pieces WRITE setPieces NOTIFY piecesChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    // One colour per highlighter kind, in the kinds' order.
    Q_PROPERTY(QList<QColor> kindColors READ kindColors WRITE setKindColors NOTIFY kindColorsChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY kindColorsChanged)

public:
    using StyledTextWriter::StyledTextWriter;

    QVariantList pieces() const { return pieces_; }
    void setPieces(const QVariantList& pieces);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QList<QColor> kindColors() const { return kindColors_; }
    void setKindColors(const QList<QColor>& colors);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color);

signals:
    void piecesChanged();
    void fontChanged();
    void kindColorsChanged();

protected:
    QList<Run> runs() override;

private:
    QVariantList pieces_;
    QFont font_;
    QList<QColor> kindColors_;
    QColor textColor_;
};
