#include "panes/QVTerminalView.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <atomic>

#include "panes/TerminalPaneModel.h"

namespace {

std::atomic_bool countingDraw = false;

// Addresses in terminal text: a scheme the link policy may open, up to a blank or a quote.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral("(?:https?://|mailto:)[^\\s<>\"'`]+"));
    return pattern;
}

bool isPlainAscii(const TerminalCell& cell) {
    return cell.width == 1 && cell.chars[0] >= 0x20 && cell.chars[0] < 0x7F && cell.chars[1] == 0;
}

}  // namespace

QVTerminalView::QVTerminalView(const QRectF& frame, QQuickItem* parent)
    : QQuickPaintedItem(parent),
      screen_(std::make_unique<TerminalScreen>(24, 80, scrollbackLines)),
      font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    setFlag(ItemAcceptsInputMethod, false);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton);
    setOpaquePainting(true);
    setAntialiasing(false);
    TerminalScreen::Events& events = screen_->events;
    events.output = [this](const QByteArray& bytes) {
        if (delegate_) delegate_->send(*this, bytes);
    };
    events.title = [this](const QString& title) {
        if (delegate_) delegate_->setTitle(*this, title);
    };
    events.directory = [this](const QString& directory) {
        if (delegate_) delegate_->hostCurrentDirectoryUpdate(*this, directory);
    };
    events.bell = [this] {
        if (delegate_) delegate_->bell(*this);
    };
    events.clipboardCopy = [this](const QByteArray& content) {
        // A program may set the clipboard only while the user is in its pane.
        if (delegate_ && hasActiveFocus()) delegate_->clipboardCopy(*this, content);
    };
    events.proprietary = [this](const QByteArray& content) {
        if (delegate_) delegate_->proprietaryContent(*this, content);
    };
    events.changed = [this](int startRow, int endRow) {
        if (delegate_) delegate_->rangeChanged(*this, startRow, endRow);
        needsDisplay();
    };
    setPosition(frame.topLeft());
    setSize(frame.size());
    setTerminalFont(font_);
}

QVTerminalView::~QVTerminalView() = default;

void QVTerminalView::installCountingDraw() { countingDraw = true; }

void QVTerminalView::feed(const QByteArray& bytes) {
    if (scrollOffset_ != 0) scrollTo(0);
    screen_->feed(bytes);
}

void QVTerminalView::feed(const QString& text) { feed(text.toUtf8()); }

void QVTerminalView::needsDisplay() {
    if (!suppressDisplay) update();
}

void QVTerminalView::setTerminalFont(const QFont& font) {
    font_ = font;
    font_.setStyleHint(QFont::TypeWriter);
    font_.setKerning(false);
    const QFontMetricsF metrics(font_);
    cell_ = QSizeF(std::max(1.0, metrics.horizontalAdvance(u'M')), std::max(1.0, std::ceil(metrics.height() * lineSpacing_)));
    ascent_ = metrics.ascent() + (cell_.height() - metrics.height()) / 2;
    fitGrid();
    needsDisplay();
}

void QVTerminalView::setLineSpacing(double spacing) {
    lineSpacing_ = spacing > 0 ? spacing : 1.0;
    setTerminalFont(font_);
}

void QVTerminalView::setColors(const QColor& foreground, const QColor& background, const QColor& caret,
                               const QList<QColor>& palette) {
    caret_ = caret;
    setFillColor(background);
    screen_->setColors(foreground, background, palette);
    needsDisplay();
}

void QVTerminalView::scrollTo(int offset) {
    const int limit = int(screen_->scrollbackCount());
    const int clamped = std::clamp(offset, 0, limit);
    if (clamped == scrollOffset_) return;
    scrollOffset_ = clamped;
    if (delegate_) delegate_->scrolled(*this, limit == 0 ? 1.0 : 1.0 - double(clamped) / double(limit));
    needsDisplay();
}

QString QVTerminalView::linkAt(int row, int column) {
    const auto line = screen_->absoluteLine(screen_->firstScreenRow() - scrollOffset_ + row);
    if (!line) return {};
    // Cells and characters line up once the cells after double-width characters are read too.
    const QString text = line->text(TerminalLine::Continuation::read);
    QRegularExpressionMatchIterator links = linkPattern().globalMatch(text);
    while (links.hasNext()) {
        const QRegularExpressionMatch link = links.next();
        if (column >= link.capturedStart() && column < link.capturedEnd()) return link.captured();
    }
    return {};
}

void QVTerminalView::paste(const QString& text) {
    if (!text.isEmpty()) screen_->paste(text);
}

void QVTerminalView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) fitGrid();
}

void QVTerminalView::fitGrid() {
    if (!screen_) return;
    // Less than two cells by one row is a view not laid out yet or put away, not a size to run
    // the program at: shrinking the screen that far would cut every line it holds.
    const int columns = int(width() / cell_.width());
    const int rows = int(height() / cell_.height());
    if (columns < 2 || rows < 1) return;
    if (columns == screen_->columns() && rows == screen_->rows()) return;
    screen_->resize(rows, columns);
    emit gridChanged();
    if (delegate_) delegate_->sizeChanged(*this, columns, rows);
    needsDisplay();
}

void QVTerminalView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool paste = (event->key() == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
                       || (event->key() == Qt::Key_Insert && modifiers == Qt::ShiftModifier);
    if (paste) {
        this->paste(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    if (modifiers == Qt::ShiftModifier && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        scrollTo(scrollOffset_ + (event->key() == Qt::Key_PageUp ? 1 : -1) * std::max(1, screen_->rows() - 1));
        event->accept();
        return;
    }
    if (screen_->key(event->key(), modifiers, event->text())) event->accept();
    else event->ignore();
}

void QVTerminalView::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::MiddleButton) {
        paste(QGuiApplication::clipboard()->text(QClipboard::Selection));
    } else if (event->modifiers() & Qt::ControlModifier) {
        const QString link = linkAt(int(event->position().y() / cell_.height()), int(event->position().x() / cell_.width()));
        if (!link.isEmpty() && delegate_) delegate_->requestOpenLink(*this, link);
    }
    event->accept();
}

void QVTerminalView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 40;
    if (steps != 0 && !screen_->alternateScreen()) scrollTo(scrollOffset_ + steps);
    event->accept();
}

void QVTerminalView::focusInEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusInEvent(event);
    needsDisplay();
}

void QVTerminalView::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    needsDisplay();
}

void QVTerminalView::paint(QPainter* painter) {
    if (countingDraw && paneModel) ++paneModel->budgetDraws;
    painter->setFont(font_);
    const qint64 top = screen_->firstScreenRow() - scrollOffset_;
    for (int row = 0; row < screen_->rows(); ++row) {
        const auto line = screen_->absoluteLine(top + row);
        if (line) paintLine(*painter, *line, row * cell_.height());
    }
    if (scrollOffset_ == 0 && screen_->cursorVisible()) {
        const QRectF cursor(screen_->cursorColumn() * cell_.width(), screen_->cursorRow() * cell_.height(), cell_.width(),
                            cell_.height());
        if (hasActiveFocus()) {
            painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter->fillRect(cursor, caret_);
            painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter->setPen(caret_);
            painter->drawRect(cursor.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
}

void QVTerminalView::paintLine(QPainter& painter, const TerminalLine& line, qreal y) {
    const qreal w = cell_.width();
    const auto colorsOf = [&](const TerminalCell& cell) {
        QColor fg = screen_->resolve(cell.fg, true);
        QColor bg = screen_->resolve(cell.bg, false);
        if (cell.attributes & TerminalCell::reverse) std::swap(fg, bg);
        return std::pair(fg, bg);
    };
    const QColor base = fillColor();
    const int count = int(line.cells.size());
    for (int column = 0; column < count;) {
        const QColor bg = colorsOf(line.cells[size_t(column)]).second;
        int end = column + 1;
        while (end < count && colorsOf(line.cells[size_t(end)]).second == bg) ++end;
        if (bg != base) painter.fillRect(QRectF(column * w, y, (end - column) * w, cell_.height()), bg);
        column = end;
    }
    for (int column = 0; column < count;) {
        const TerminalCell& cell = line.cells[size_t(column)];
        if (cell.width == 0 || cell.chars[0] == 0 || cell.chars[0] == u' ') {
            ++column;
            continue;
        }
        const QColor fg = colorsOf(cell).first;
        QFont font = font_;
        font.setBold(cell.attributes & TerminalCell::bold);
        font.setItalic(cell.attributes & TerminalCell::italic);
        font.setUnderline(cell.attributes & TerminalCell::underline);
        font.setStrikeOut(cell.attributes & TerminalCell::strike);
        QString run;
        int end = column;
        // Plain ASCII cells of one look draw as one run; any other character alone in its cell.
        if (isPlainAscii(cell)) {
            while (end < count && isPlainAscii(line.cells[size_t(end)])
                   && line.cells[size_t(end)].attributes == cell.attributes && colorsOf(line.cells[size_t(end)]).first == fg) {
                run.append(QChar(char16_t(line.cells[size_t(end)].chars[0])));
                ++end;
            }
        } else {
            for (int i = 0; i < TerminalCell::maxChars && cell.chars[i]; ++i) run.append(QString::fromUcs4(&cell.chars[i], 1));
            end = column + std::max(1, int(cell.width));
        }
        painter.setFont(font);
        painter.setPen(fg);
        painter.drawText(QPointF(column * w, y + ascent_), run);
        column = end;
    }
}
