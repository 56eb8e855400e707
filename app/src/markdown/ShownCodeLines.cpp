/*
 * Draws a run of a code block's lines from text layouts kept per line number. show() sets the run
 * and the item's place, forget() drops layouts whose lines changed, and both end in redraw(),
 * which asks for a polish and then a repaint. updatePolish() fills in the missing layouts, so
 * paint() finds them ready. Text, colours and selection are read from the CodeLines each time;
 * only the layouts are held here.
 */
#include "markdown/ShownCodeLines.h"

#include "markdown/CodeLines.h"
#include "markdown/Highlighter.h"

#include <QPainter>
#include <QStringList>
#include <QTextCharFormat>

ShownCodeLines::ShownCodeLines(CodeLines* lines) : QQuickPaintedItem(lines), lines_(lines) {
    setObjectName(QStringLiteral("shownCodeLines"));
    setVisible(false);
}

ShownCodeLines::~ShownCodeLines() = default;

void ShownCodeLines::show(int first, int last, qreal left, qreal right) {
    // An empty run becomes 0 to 0, which drops every layout below and hides the item.
    if (first >= last || left >= right) {
        first = last = 0;
        left = right = 0;
    }
    const QRectF place(left, topOf(first), right - left, (last - first) * lines_->lineHeight());
    if (first == first_ && last == last_ && place == QRectF(position(), size())) return;
    // Only lines in both runs keep their layout: going from 10–20 to 15–25 drops 10 to 14, keeps
    // 15 to 19 and leaves 20 to 24 for the next polish.
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(first));
    layouts_.erase(layouts_.lower_bound(last), layouts_.end());
    first_ = first;
    last_ = last;
    left_ = left;
    setPosition(place.topLeft());
    setSize(place.size());
    setVisible(first < last);
    redraw();
    emit shownChanged();
}

void ShownCodeLines::forget(int line) {
    // Later lines go too, since their colouring starts from what this one leaves open. A change
    // past the run needs no repaint.
    layouts_.erase(layouts_.lower_bound(line), layouts_.end());
    if (line >= last_) return;
    redraw();
    emit shownChanged();
}

QString ShownCodeLines::text() const {
    QStringList shown;
    for (int line = first_; line < last_; ++line) shown << lines_->lineText(line);
    return shown.join(u'\n');
}

void ShownCodeLines::redraw() {
    polish();
    update();
}

// Lays out the lines here, on the thread that owns the code, for paint() to draw.
void ShownCodeLines::updatePolish() {
    for (int line = first_; line < last_; ++line) layoutOf(line);
}

qreal ShownCodeLines::topOf(int line) const { return lines_->padding() + line * lines_->lineHeight(); }

// Each line coloured from what the lines before it left open, in one line that never wraps.
const QTextLayout& ShownCodeLines::layoutOf(int line) const {
    std::unique_ptr<QTextLayout>& kept = layouts_[line];
    if (kept) return *kept;
    const QString& text = lines_->lineText(line);
    const QList<QColor> colors = lines_->kindColors();
    QList<QTextLayout::FormatRange> formats;
    Highlighter::Carry carry = lines_->carryOf(line);
    for (const Highlighter::Token& token : Highlighter::tokenizeLine(text, lines_->language(), carry)) {
        // Tokens skipped here take the painter's pen, which paint() sets to the first colour.
        if (token.kind == Highlighter::Kind::Plain || qsizetype(token.kind) >= colors.size()) continue;
        QTextCharFormat format;
        format.setForeground(colors[qsizetype(token.kind)]);
        // The token's text points into the line's own, so the pointer difference is its starting
        // column.
        formats.append({int(token.text.constData() - text.constData()), int(token.text.size()), format});
    }
    kept = std::make_unique<QTextLayout>(text, lines_->font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    kept->setTextOption(option);
    kept->setFormats(formats);
    kept->setCacheEnabled(true);
    kept->beginLayout();
    QTextLine row = kept->createLine();
    if (row.isValid()) row.setPosition({0, 0});
    kept->endLayout();
    return *kept;
}

QRectF ShownCodeLines::positionToRectangle(int position) const {
    for (int line = first_; line < last_; ++line) {
        const qsizetype length = lines_->lineText(line).size();
        // With "ab" and "cde" shown, position 4 passes the first line (4 - 3 = 1) and lands on
        // column 1 of the second. A position equal to the length is the line's end; one past the
        // last line gives an empty rectangle.
        if (position <= length) {
            const QTextLayout& layout = layoutOf(line);
            const qreal x = layout.lineCount() > 0 ? layout.lineAt(0).cursorToX(position) : 0;
            return {lines_->padding() + x - left_, topOf(line) - topOf(first_), 1, lines_->lineHeight()};
        }
        // Past this line and its line end.
        position -= int(length) + 1;
    }
    return {};
}

void ShownCodeLines::paint(QPainter* painter) {
    const QList<QColor> colors = lines_->kindColors();
    painter->setPen(colors.isEmpty() ? QColor(Qt::black) : colors.first());
    QTextCharFormat selected;
    selected.setBackground(lines_->selectionColor());
    selected.setForeground(lines_->selectedTextColor());
    for (int line = first_; line < last_; ++line) {
        QList<QTextLayout::FormatRange> selection;
        const auto [from, to] = lines_->selectedColumns(line);
        if (from < to) selection.append({from, to - from, selected});
        // Subtracting the left edge turns block coordinates into the item's own.
        layoutOf(line).draw(painter, {lines_->padding() - left_, topOf(line) - topOf(first_)}, selection);
    }
}
