/*
 * Turns the pieces of one code row into styled runs for StyledTextWriter. A setter ignores an
 * equal value; otherwise it stores the new one, emits its signal and calls the inherited rewrite,
 * so the field has to be stored first.
 */
#include "panes/CodeLineContent.h"

#include <QVariantMap>

void CodeLineContent::setPieces(const QVariantList& pieces) {
    if (pieces_ == pieces) return;
    pieces_ = pieces;
    emit piecesChanged();
    rewrite();
}

void CodeLineContent::setFont(const QFont& font) {
    if (font_ == font) return;
    font_ = font;
    emit fontChanged();
    rewrite();
}

void CodeLineContent::setKindColors(const QList<QColor>& colors) {
    if (kindColors_ == colors) return;
    kindColors_ = colors;
    emit kindColorsChanged();
    rewrite();
}

void CodeLineContent::setTextColor(const QColor& color) {
    if (textColor_ == color) return;
    textColor_ = color;
    emit kindColorsChanged();
    rewrite();
}

QList<StyledTextWriter::Run> CodeLineContent::runs() {
    QList<Run> styled;
    for (const QVariant& value : std::as_const(pieces_)) {
        const QVariantMap piece = value.toMap();
        const int kind = piece.value(QStringLiteral("kind")).toInt();
        QTextCharFormat format;
        format.setFont(font_);
        // The range check guards the index: with five colours, kinds 0 to 4 pick from the list,
        // while -1 or 5 takes the text colour.
        format.setForeground(kind >= 0 && kind < kindColors_.size() ? kindColors_[kind] : textColor_);
        styled.append(Run{piece.value(QStringLiteral("text")).toString(), format});
    }
    return styled;
}
