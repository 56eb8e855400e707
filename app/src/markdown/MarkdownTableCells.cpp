#include "markdown/MarkdownTableCells.h"

#include "foundation/LinkPolicy.h"
#include "markdown/InlineTextContent.h"
#include "markdown/MarkdownTableColumns.h"
#include "markdown/ParagraphHeight.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QUrl>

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

MarkdownTableCells::MarkdownTableCells(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setCursor(Qt::IBeamCursor);
    setActiveFocusOnTab(false);
}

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
                cell = std::move(kept->cells[size_t(c)]);
            } else {
                layOut(cell, source, font);
            }
        }
        rows.push_back(std::move(row));
    }
    rows_ = std::move(rows);
    tops_.assign(1, 0);
    for (const Row& row : rows_) tops_.push_back(tops_.back() + rowHeight(row));

    const bool counted = count != columnCount_;
    columnCount_ = count;
    naturals_.fill(0, count);
    for (const Row& row : rows_)
        for (int c = 0; c < count; ++c)
            naturals_[c] = std::max(naturals_[c], std::ceil(row.cells[size_t(c)].natural + 2 * kSide));
    fitColumns();

    // The selection stays only while its cell does.
    if (anchor_.valid() && (!cellAt(anchor_) || cellAt(anchor_)->text.size() < std::max(anchor_.at, cursor_.at)))
        select({}, {});
    setImplicitHeight(tops_.back());
    emit cellsChanged();
    if (counted) emit contentWidthChanged();
    update();
}

void MarkdownTableCells::layOut(Cell& cell, const QString& source, const QFont& font) {
    cell.source = source;
    cell.text.clear();
    cell.codeSpans.clear();
    cell.links.clear();
    QList<QTextLayout::FormatRange> formats;
    for (const StyledTextWriter::Run& run :
         InlineTextContent::style(parsed_.parsed(source), font, color_, codeFont_, linkColor_)) {
        const int start = int(cell.text.size());
        const int length = int(run.text.size());
        cell.text += run.text;
        formats.append({start, length, run.format});
        if (run.format.hasProperty(StyledTextWriter::CodeSpanProperty)) cell.codeSpans.append({start, length});
        if (run.format.isAnchor()) cell.links.append({{start, length}, run.format.anchorHref()});
    }
    cell.layout = std::make_unique<QTextLayout>(cell.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    cell.layout->setTextOption(option);
    cell.layout->setFormats(formats);
    cell.layout->setCacheEnabled(true);
    cell.layout->beginLayout();
    QTextLine line = cell.layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition({0, 0});
    }
    cell.layout->endLayout();
    cell.natural = line.isValid() ? line.naturalTextWidth() : 0;
}

void MarkdownTableCells::fitColumns() {
    if (!columns_) return;
    columns_->hold(columnCount_);
    for (int c = 0; c < naturals_.size(); ++c) columns_->fit(c, naturals_[c]);
}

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

QString MarkdownTableCells::selectedText() const {
    const Cell* cell = cellAt(anchor_);
    if (!cell) return {};
    const int from = std::min(anchor_.at, cursor_.at);
    const int to = std::max(anchor_.at, cursor_.at);
    return cell->text.mid(from, to - from);
}

const MarkdownTableCells::Cell* MarkdownTableCells::cellAt(const Place& place) const {
    if (!place.valid() || size_t(place.row) >= rows_.size()) return nullptr;
    const Row& row = rows_[size_t(place.row)];
    return size_t(place.column) < row.cells.size() ? &row.cells[size_t(place.column)] : nullptr;
}

QRectF MarkdownTableCells::cellRect(int row, int column) const {
    if (row < 0 || size_t(row) >= rows_.size() || column < 0 || column >= columnCount_) return {};
    return {columnX(column) - offset_, rowTop(row), columnWidth(column), rowHeight(rows_[size_t(row)])};
}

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

MarkdownTableCells::Place MarkdownTableCells::placeAt(QPointF point, int row, int column) const {
    if (rows_.empty() || columnCount_ == 0) return {};
    if (row < 0) {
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
    const QTextLine line = cell.layout->lineCount() > 0 ? cell.layout->lineAt(0) : QTextLine();
    const qreal inside = x - columnX(column) - kSide;
    const int at = !line.isValid() ? 0
                   : inside <= 0
                       ? 0
                       : std::min(int(cell.text.size()), line.xToCursor(inside, QTextLine::CursorBetweenCharacters));
    return {row, column, at};
}

QString MarkdownTableCells::linkAt(QPointF point) const {
    const Place place = placeAt(point);
    const Cell* cell = cellAt(place);
    if (!cell || cell->links.isEmpty()) return {};
    const QTextLine line = cell->layout->lineAt(0);
    const qreal inside = point.x() + offset_ - columnX(place.column) - kSide;
    if (inside < 0 || inside > line.naturalTextWidth()) return {};
    const int at = line.xToCursor(inside, QTextLine::CursorOnCharacter);
    for (const auto& [range, href] : cell->links)
        if (at >= range.first && at < range.first + range.second) return href;
    return {};
}

void MarkdownTableCells::select(Place anchor, Place cursor) {
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    emit selectionChanged();
    update();
}

void MarkdownTableCells::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void MarkdownTableCells::paint(QPainter* painter) {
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
            if (cellX > right || cellX + cellWidth < left || cell.text.isEmpty()) continue;
            const QPointF origin(cellX + kSide, top + kAbove);
            const QTextLine line = cell.layout->lineAt(0);
            for (const auto& [start, length] : cell.codeSpans) {
                const qreal from = line.cursorToX(start);
                const qreal to = line.cursorToX(start + length);
                painter->setPen(Qt::NoPen);
                painter->setBrush(codeFill_);
                painter->setRenderHint(QPainter::Antialiasing);
                painter->drawRoundedRect(QRectF(origin.x() + from - 2, origin.y(), to - from + 4, line.height()), 3, 3);
            }
            QList<QTextLayout::FormatRange> selection;
            if (anchor_.row == int(r) && anchor_.column == int(c) && anchor_.at != cursor_.at) {
                QTextCharFormat format;
                format.setBackground(selectionColor_);
                format.setForeground(color_);
                const int from = std::min(anchor_.at, cursor_.at);
                selection.append({from, std::max(anchor_.at, cursor_.at) - from, format});
            }
            cell.layout->draw(painter, origin, selection);
        }
    }
}

void MarkdownTableCells::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    // Dragging selects; the scrollers around keep their hands off.
    setKeepMouseGrab(true);
    const Place at = placeAt(event->position());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier) && anchor_.valid() && anchor_.row == at.row &&
                        anchor_.column == at.column;
    select(extend ? anchor_ : at, at);
    pressedLink_ = linkAt(event->position());
    event->accept();
}

void MarkdownTableCells::mouseMoveEvent(QMouseEvent* event) {
    if (!anchor_.valid()) return;
    // A selection stays inside the cell it began in.
    select(anchor_, placeAt(event->position(), anchor_.row, anchor_.column));
    event->accept();
}

void MarkdownTableCells::mouseReleaseEvent(QMouseEvent* event) {
    const QString link = std::exchange(pressedLink_, QString());
    if (!link.isEmpty() && anchor_ == cursor_ && linkAt(event->position()) == link) {
        emit linkActivated(link);
        LinkPolicy::open(QUrl(link));
    }
    event->accept();
}

void MarkdownTableCells::mouseDoubleClickEvent(QMouseEvent* event) {
    const Place at = placeAt(event->position());
    const Cell* cell = cellAt(at);
    if (!cell || cell->text.isEmpty()) return event->accept();
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, cell->text);
    words.setPosition(std::min(at.at, int(cell->text.size()) - 1));
    const int from = words.isAtBoundary() ? int(words.position()) : int(words.toPreviousBoundary());
    words.setPosition(from);
    const int to = int(words.toNextBoundary());
    select({at.row, at.column, std::max(0, from)}, {at.row, at.column, to < 0 ? int(cell->text.size()) : to});
    event->accept();
}

void MarkdownTableCells::hoverMoveEvent(QHoverEvent* event) {
    setCursor(linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    QQuickPaintedItem::hoverMoveEvent(event);
}

void MarkdownTableCells::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection();
    } else if (event == QKeySequence::SelectAll && cellAt(anchor_)) {
        select({anchor_.row, anchor_.column, 0}, {anchor_.row, anchor_.column, int(cellAt(anchor_)->text.size())});
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

bool MarkdownTableCells::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QQuickPaintedItem::event(event);
}

// As a text field that does not keep its selection: clicking elsewhere clears it.
void MarkdownTableCells::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    select({}, {});
}
