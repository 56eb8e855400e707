/*
 * Turns a header and rows of markdown source into one-line cell layouts, measures them and paints
 * them through a window scrolled sideways. Setters of content, fonts and text colours end in
 * rebuild(), which renews the layouts, row tops and natural column widths and hands the widths to
 * the shared columns, if set. Those answer through their changed signal, so a wider cell in one
 * part repaints the others sharing them. Fills, the rule and selection colours and the offset
 * touch no layout and only repaint. Cells are numbered row by row, row * columnCount_ + column,
 * and selection, hit tests and painting must agree on that number.
 */
#include "markdown/MarkdownTableCells.h"

#include "markdown/MarkdownTableColumns.h"
#include "markdown/ParagraphHeight.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Around a cell's text: 10 points on either side, 6 above and below.
constexpr qreal kSide = 10;
constexpr qreal kAbove = 6;

// The height of one line of `font`, as a text item lays it out.
qreal lineHeightOf(const QFont& font) { return ParagraphHeight::estimate(u"x", font, 0, 0); }

}  // namespace

MarkdownTableCells::MarkdownTableCells(QQuickItem* parent) : InlineTextsItem(parent) {}

MarkdownTableCells::~MarkdownTableCells() = default;

void MarkdownTableCells::setHeader(const QStringList& header) {
    if (header_ == header) return;
    header_ = header;
    rebuild(false);
}

void MarkdownTableCells::setRows(const QVariantList& rows) {
    if (rowsValue_ == rows) return;
    rowsValue_ = rows;
    rebuild(false);
}

void MarkdownTableCells::setContinued(bool continued) {
    if (continued_ == continued) return;
    continued_ = continued;
    rebuild(false);
}

// The old columns are disconnected first, so their changes no longer repaint this item. The new
// ones are told this part's widths at once, without a rebuild, since no layout depends on how wide
// its column is.
void MarkdownTableCells::setColumns(MarkdownTableColumns* columns) {
    if (columns == columns_) return;
    if (columns_) disconnect(columns_, nullptr, this, nullptr);
    columns_ = columns;
    if (columns) {
        connect(columns, &MarkdownTableColumns::changed, this, [this] {
            emit contentWidthChanged();
            update();
        });
    }
    emit columnsChanged();
    fitColumns();
    emit contentWidthChanged();
    update();
}

void MarkdownTableCells::setFont(const QFont& font) {
    if (font_ == font) return;
    font_ = font;
    rebuild(true);
}

void MarkdownTableCells::setHeaderFont(const QFont& font) {
    if (headerFont_ == font) return;
    headerFont_ = font;
    rebuild(true);
}

void MarkdownTableCells::setCodeFont(const QFont& font) {
    if (codeFont_ == font) return;
    codeFont_ = font;
    rebuild(true);
}

void MarkdownTableCells::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    rebuild(true);
}

void MarkdownTableCells::setLinkColor(const QColor& color) {
    if (linkColor_ == color) return;
    linkColor_ = color;
    rebuild(true);
}

void MarkdownTableCells::setHeaderFill(const QColor& color) {
    if (headerFill_ == color) return;
    headerFill_ = color;
    emit styleChanged();
    update();
}

void MarkdownTableCells::setCodeFill(const QColor& color) {
    if (codeFill_ == color) return;
    codeFill_ = color;
    emit styleChanged();
    update();
}

void MarkdownTableCells::setRuleColor(const QColor& color) {
    if (ruleColor_ == color) return;
    ruleColor_ = color;
    emit styleChanged();
    update();
}

void MarkdownTableCells::setSelectionColor(const QColor& color) {
    if (selectionColor_ == color) return;
    selectionColor_ = color;
    emit styleChanged();
    update();
}

void MarkdownTableCells::setOffset(qreal offset) {
    if (offset_ == offset) return;
    offset_ = offset;
    emit offsetChanged();
    update();
}

// Rows are matched to the old ones by index: rows added at the end leave the earlier layouts in
// use, while a row inserted at the top shifts the rest, and cells whose text differs there are
// laid out again. `restyle` rules out reuse, because an equal source says nothing about a changed
// font or colour.
void MarkdownTableCells::rebuild(bool restyle) {
    if (restyle) emit styleChanged();
    lineHeight_ = lineHeightOf(font_);
    headerLineHeight_ = lineHeightOf(headerFont_);
    QList<QStringList> wanted;
    if (!continued_) wanted.append(header_);
    for (const QVariant& row : std::as_const(rowsValue_)) wanted.append(row.toStringList());

    std::vector<Row> rows;
    rows.reserve(size_t(wanted.size()));
    int count = 0;
    // The longest row sets the column count and shorter ones are filled up with empty cells: a
    // header of 2 over a row of 3 gives 3 columns. So each row can be indexed up to columnCount_.
    for (const QStringList& texts : std::as_const(wanted)) count = std::max(count, int(texts.size()));
    for (qsizetype r = 0; r < wanted.size(); ++r) {
        Row row;
        row.header = !continued_ && r == 0;
        const QFont& font = row.header ? headerFont_ : font_;
        // A row that stayed as it was keeps its layouts.
        Row* kept =
            !restyle && size_t(r) < rows_.size() && rows_[size_t(r)].header == row.header ? &rows_[size_t(r)] : nullptr;
        row.cells.resize(size_t(count));
        for (int c = 0; c < count; ++c) {
            const QString source = wanted[r].value(c);
            Cell& cell = row.cells[size_t(c)];
            if (kept && size_t(c) < kept->cells.size() && kept->cells[size_t(c)].layout &&
                kept->cells[size_t(c)].source == source) {
                // This empties the old cell, so the old rows must not be read again before rows_
                // is replaced below.
                cell = std::move(kept->cells[size_t(c)]);
            } else {
                layOut(cell, source, font);
            }
        }
        rows.push_back(std::move(row));
    }
    rows_ = std::move(rows);
    // One entry more than there are rows, the last being the full height: a header line of 20 and
    // two body lines of 18 give 0, 32, 62, 92.
    tops_.assign(1, 0);
    for (const Row& row : rows_) tops_.push_back(tops_.back() + rowHeight(row));

    // A cell's number depends on the column count: 4 is row 2, column 0 among 2 columns but row 1,
    // column 1 among 3. A selection therefore can't outlast a change of count.
    const bool counted = count != columnCount_;
    columnCount_ = count;
    naturals_.fill(0, count);
    for (const Row& row : rows_)
        for (int c = 0; c < count; ++c)
            naturals_[c] = std::max(naturals_[c], std::ceil(row.cells[size_t(c)].natural + 2 * kSide));
    // Comes after the rows, tops and count are in place, because the columns' changed signal leads
    // straight back to this item and its listeners.
    fitColumns();

    // The selection stays only while its cell does.
    if (counted) select({}, {});
    keepSelectionInItsText();
    setImplicitHeight(tops_.back());
    emit cellsChanged();
    if (counted) emit contentWidthChanged();
    update();
}

void MarkdownTableCells::layOut(Cell& cell, const QString& source, const QFont& font) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    cell.style(source, parsed_, font, color_, codeFont_, linkColor_, option);
    cell.layout->beginLayout();
    QTextLine line = cell.layout->createLine();
    if (line.isValid()) {
        // Far wider than a cell's text is expected to be, so that the line's natural width is that
        // of the text alone.
        line.setLineWidth(1e6);
        line.setPosition({0, 0});
    }
    cell.layout->endLayout();
    cell.natural = line.isValid() ? line.naturalTextWidth() : 0;
}

// Shared columns only widen, so a cell that got shorter here leaves its column as wide as before.
void MarkdownTableCells::fitColumns() {
    if (!columns_) return;
    columns_->hold(columnCount_);
    for (int c = 0; c < naturals_.size(); ++c) columns_->fit(c, naturals_[c]);
}

// Without shared columns the part's own natural widths serve, which may also shrink at a rebuild.
qreal MarkdownTableCells::columnWidth(int column) const {
    return columns_ ? columns_->columnWidth(column) : naturals_.value(column);
}

qreal MarkdownTableCells::columnX(int column) const {
    qreal x = 0;
    for (int c = 0; c < column; ++c) x += columnWidth(c);
    return x;
}

qreal MarkdownTableCells::contentWidth() const { return columns_ ? columns_->total() : columnX(columnCount_); }

qreal MarkdownTableCells::rowHeight(const Row& row) const {
    return (row.header ? headerLineHeight_ : lineHeight_) + 2 * kAbove;
}

qreal MarkdownTableCells::rowTop(int row) const { return tops_[size_t(row)]; }

QString MarkdownTableCells::text() const {
    QStringList lines;
    for (const Row& row : rows_) {
        QStringList cells;
        for (const Cell& cell : row.cells) cells << cell.text;
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n');
}

// With 3 columns, text 7 is row 2, column 1. Numbers outside the cells give null.
const InlineLayout* MarkdownTableCells::textAt(int text) const {
    if (text < 0 || columnCount_ == 0 || size_t(text / columnCount_) >= rows_.size()) return nullptr;
    const Row& row = rows_[size_t(text / columnCount_)];
    return size_t(text % columnCount_) < row.cells.size() ? &row.cells[size_t(text % columnCount_)] : nullptr;
}

QRectF MarkdownTableCells::cellRect(int row, int column) const {
    if (row < 0 || size_t(row) >= rows_.size() || column < 0 || column >= columnCount_) return {};
    return {columnX(column) - offset_, rowTop(row), columnWidth(column), rowHeight(rows_[size_t(row)])};
}

// Walks the cells in the order text() joins them. For cells "ab" and "c", position 2 is the end of
// "ab", and position 3 loses 3 for "ab" and its tab, giving the start of "c". A position past the
// end gives an empty rectangle.
QRectF MarkdownTableCells::positionToRectangle(int position) const {
    for (size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const Cell& cell = row.cells[c];
            if (position <= cell.text.size()) {
                const QRectF box = cellRect(int(r), int(c));
                const QTextLine line = cell.layout->lineCount() > 0 ? cell.layout->lineAt(0) : QTextLine();
                const qreal x = line.isValid() ? line.cursorToX(position) : 0;
                return {box.x() + kSide + x, box.y() + kAbove, 1, box.height() - 2 * kAbove};
            }
            // Past this cell and the tab or line end after it.
            position -= int(cell.text.size()) + 1;
        }
    }
    return {};
}

// A given `text` pins the answer to that cell wherever the point lies, and must number an existing
// cell. Otherwise the nearest row and column are taken.
MarkdownTableCells::Place MarkdownTableCells::placeAt(QPointF point, int text) const {
    if (rows_.empty() || columnCount_ == 0) return {};
    int row = text < 0 ? -1 : text / columnCount_;
    int column = text < 0 ? -1 : text % columnCount_;
    if (row < 0) {
        // Leaving out the first top and the final bottom clamps the row: with tops 0, 30, 60, 90
        // only 30 and 60 are searched, so y = 45 gives row 1, y = -5 row 0 and y = 500 row 2.
        const auto below = std::upper_bound(tops_.begin() + 1, tops_.end() - 1, point.y());
        row = int(below - tops_.begin()) - 1;
    }
    const qreal x = point.x() + offset_;
    if (column < 0) {
        column = columnCount_ - 1;
        qreal right = 0;
        for (int c = 0; c < columnCount_; ++c) {
            right += columnWidth(c);
            if (x < right) {
                column = c;
                break;
            }
        }
    }
    const Cell& cell = rows_[size_t(row)].cells[size_t(column)];
    return {row * columnCount_ + column, cell.cursorAt({x - columnX(column) - kSide, 0})};
}

QString MarkdownTableCells::linkAt(QPointF point) const {
    const Place place = placeAt(point);
    const InlineLayout* cell = textAt(place.text);
    // Anywhere in the row's height over the link's characters.
    return cell ? cell->linkAt({point.x() + offset_ - columnX(place.text % columnCount_) - kSide, 0}) : QString();
}

void MarkdownTableCells::paint(QPainter* painter) {
    // From here on x counts from the table's left edge, as columnX() does, and the visible window
    // spans offset_ to offset_ + width().
    painter->translate(-offset_, 0);
    const qreal total = contentWidth();
    const qreal left = offset_;
    const qreal right = offset_ + width();
    for (size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        const qreal top = rowTop(int(r));
        const qreal height = rowHeight(row);
        if (row.header) {
            painter->fillRect(QRectF(0, top, total, height), headerFill_);
        } else {
            painter->fillRect(QRectF(0, top, total, 1), ruleColor_);
        }
        qreal x = 0;
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const Cell& cell = row.cells[c];
            const qreal cellWidth = columnWidth(int(c));
            const qreal cellX = x;
            x += cellWidth;
            // The x of the next column is already added above, so skipping a cell doesn't shift
            // those after it.
            if (cellX > right || cellX + cellWidth < left || cell.text.isEmpty()) continue;
            cell.draw(painter, QPointF(cellX + kSide, top + kAbove), codeFill_,
                      selectionIn(int(r) * columnCount_ + int(c)), selectionColor_, color_);
        }
    }
}
