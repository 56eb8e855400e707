/*
 * Serves a text as list rows, one per line, and measures how wide they are. A new text or language
 * goes through rebuild, which cuts the lines again, tells views which rows came, went or changed,
 * and then measures. A new font only measures, since the rows stay the same. linesChanged comes
 * last, when count, widths and coloured_ agree.
 */
#include "panes/CodePreviewLines.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "foundation/Graphemes.h"

QList<CodePreviewLines::Line> CodePreviewLines::cutIntoLines(const QString& text, const QString& language,
                                                             bool coloured) {
    QList<Line> lines;
    Highlighter::Carry carry = Highlighter::Carry::none;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // A file with CRLF endings: the carriage return is part of the line end.
        if (line.endsWith(u'\r')) line.chop(1);
        lines.append({line.isEmpty() ? QStringLiteral(" ") : line.toString(), carry});
        if (coloured) Highlighter::tokenizeLine(line, language, carry);
    }
    return lines;
}

bool CodePreviewLines::colourable(const QString& text) { return Graphemes(text).size() <= tokenizeLimit; }

// 120 lines have three digits, which gives 7 * 3 + 12 = 33.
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
    coloured_ = colourable(text_);
    QList<Line> next = cutIntoLines(text_, language_, coloured_);
    // Taken before lines_ is replaced, as count() reads it.
    const int before = count();
    const int after = int(next.size());
    if (after < before) {
        // Going from 10 rows to 7 removes rows 7 to 9, then reports 0 to 6 as changed. The list is
        // swapped between begin and end so that rowCount matches what views expect at each signal.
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
    for (const Line& line : std::as_const(lines_)) {
        // Tabs stop every four columns in the rows.
        const QString text = QString(line.text).replace(QLatin1Char('\t'), QStringLiteral("    "));
        // Each tab was widened to four spaces wherever it stands, so in a monospaced font the
        // width comes out equal to or above that of real tab stops.
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    naturalWidth_ = std::ceil(widest);
}

QVariant CodePreviewLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const Line& line = lines_[index.row()];
    switch (role) {
        case NumberRole: return index.row() + 1;
        case LineTextRole: return line.text;
        case CarryRole: return int(line.carry);
        default: return {};
    }
}

QHash<int, QByteArray> CodePreviewLines::roleNames() const {
    return {{NumberRole, "number"}, {LineTextRole, "lineText"}, {CarryRole, "carry"}};
}
