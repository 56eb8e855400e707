#include "panes/CodePreviewLines.h"

#include <QFontMetricsF>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "foundation/Graphemes.h"
#include "markdown/Highlighter.h"

namespace {

// The lines of the coloured pieces: every line feed closes a line, empty parts kept.
QList<QList<CodePreviewLines::Piece>> cutIntoLines(const QList<CodePreviewLines::Piece>& pieces) {
    QList<QList<CodePreviewLines::Piece>> lines;
    QList<CodePreviewLines::Piece> current;
    for (const CodePreviewLines::Piece& piece : pieces) {
        const QStringList parts = piece.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) {
                lines.append(current);
                current.clear();
            }
            if (!parts[i].isEmpty()) current.append({parts[i], piece.kind});
        }
    }
    lines.append(current);
    for (QList<CodePreviewLines::Piece>& line : lines)
        if (line.isEmpty()) line.append({QStringLiteral(" "), CodePreviewLines::uncoloured});
    return lines;
}

QString lineText(const QList<CodePreviewLines::Piece>& line) {
    QString text;
    for (const CodePreviewLines::Piece& piece : line) text += piece.text;
    return text;
}

}  // namespace

QList<QList<CodePreviewLines::Piece>> CodePreviewLines::highlightedLines(const QString& text, const QString& language) {
    QList<Piece> pieces;
    if (Graphemes(text).size() <= tokenizeLimit) {
        for (const Highlighter::Token& token : Highlighter::tokenize(text, language))
            pieces.append({token.text.toString(), int(token.kind)});
    } else {
        pieces.append({text, uncoloured});
    }
    return cutIntoLines(pieces);
}

qreal CodePreviewLines::gutterWidth(int lineCount) { return 7 * QString::number(std::max(lineCount, 1)).size() + 12; }

void CodePreviewLines::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
    rebuild();
}

void CodePreviewLines::setLanguage(const QString& language) {
    if (language_ == language) return;
    language_ = language;
    emit languageChanged();
    rebuild();
}

void CodePreviewLines::setFont(const QFont& font) {
    if (font_ == font) return;
    font_ = font;
    emit fontChanged();
    measure();
    emit linesChanged();
}

// A new text changes rows in place: the rows both texts have change, the rest are
// inserted or removed at the end.
void CodePreviewLines::rebuild() {
    QList<QList<Piece>> next = highlightedLines(text_, language_);
    const int before = count();
    const int after = int(next.size());
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        lines_ = std::move(next);
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows({}, before, after - 1);
        lines_ = std::move(next);
        endInsertRows();
    } else {
        lines_ = std::move(next);
    }
    const int common = std::min(before, after);
    if (common > 0) emit dataChanged(index(0), index(common - 1));
    measure();
    emit linesChanged();
}

void CodePreviewLines::measure() {
    const QFontMetricsF metrics(font_);
    qreal widest = 0;
    for (const QList<Piece>& line : std::as_const(lines_)) {
        // Tabs stop every four columns in the rows.
        const QString text = lineText(line).replace(QLatin1Char('\t'), QStringLiteral("    "));
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    naturalWidth_ = std::ceil(widest);
}

QVariant CodePreviewLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const QList<Piece>& line = lines_[index.row()];
    switch (role) {
        case NumberRole: return index.row() + 1;
        case LineTextRole: return lineText(line);
        case PiecesRole: {
            QVariantList pieces;
            for (const Piece& piece : line)
                pieces.append(QVariantMap{{QStringLiteral("text"), piece.text}, {QStringLiteral("kind"), piece.kind}});
            return pieces;
        }
        default: return {};
    }
}

QHash<int, QByteArray> CodePreviewLines::roleNames() const {
    return {{NumberRole, "number"}, {PiecesRole, "pieces"}, {LineTextRole, "lineText"}};
}
