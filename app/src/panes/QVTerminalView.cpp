/*
 * Draws a terminal screen as a Qt Quick item and carries input to it. Program output enters
 * through feed, which updates the TerminalScreen and then moves the scroll position and selection
 * along; the screen's events go out to the delegate, and its changes ask for a repaint. Keys,
 * composed text and mouse events go to the screen or act on scrolling, selection and clipboard.
 * Visible rows are turned into absolute rows, so that history and live screen are read alike.
 * Scrolling passes through setScrollOffset, selection changes through setSelection.
 */
#include "panes/QVTerminalView.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QStyleHints>
#include <QWheelEvent>
#include <atomic>
#include <cmath>

#include "panes/TerminalPaneModel.h"

namespace {

// Atomic, because paint may run on the scene graph's render thread. Once switched on it stays on
// for the process.
std::atomic_bool countingDraw = false;

// Addresses in terminal text: a scheme the link policy may open, up to a blank or a quote.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral("(?:https?://|mailto:)[^\\s<>\"'`]+"));
    return pattern;
}

bool isPlainAscii(const TerminalCell& cell) {
    // A second character in the cell, such as a combining accent after "e", makes it not plain. A
    // space does count as plain.
    return cell.width == 1 && cell.chars[0] >= 0x20 && cell.chars[0] < 0x7F && cell.chars[1] == 0;
}

}  // namespace

QVTerminalView::QVTerminalView(const QRectF& frame, QQuickItem* parent)
    : QQuickPaintedItem(parent), screen_(std::make_unique<TerminalScreen>(24, 80, scrollbackLines)),
      font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    setFlag(ItemAcceptsInputMethod, true);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    setAcceptHoverEvents(true);
    setOpaquePainting(true);
    setAntialiasing(false);
    // The callbacks hold a bare `this`, which is sound because the screen belongs to this view.
    // The delegate is looked up at each event, as it may be unset or replaced.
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
    // Comes last: it measures the cell and fits the grid to the size just set, replacing the 24 by
    // 80 the screen began with.
    setTerminalFont(font_);
}

QVTerminalView::~QVTerminalView() = default;

void QVTerminalView::installCountingDraw() { countingDraw = true; }

void QVTerminalView::feed(const QByteArray& bytes) {
    // Both values must be taken before the screen reads the bytes; followOutput compares them with
    // the state afterwards.
    const qint64 top = absoluteRow(0);
    const qint64 dropped = screen_->droppedLines();
    screen_->feed(bytes);
    followOutput(top, dropped);
}

qsizetype QVTerminalView::skipScrolledPast(const char* bytes, qsizetype length) {
    const qint64 top = absoluteRow(0);
    const qint64 dropped = screen_->droppedLines();
    const qsizetype skipped = screen_->skipScrolledPast(bytes, length);
    // Skipped bytes move the screen on as fed ones do, so the view has to follow them too. If
    // nothing was skipped, nothing moved.
    if (skipped > 0) followOutput(top, dropped);
    return skipped;
}

// Takes the absolute row at the top of the view and the count of dropped lines, both from before
// the output. With the top at row 900 and the live screen moving from row 1000 to 1010, the offset
// grows from 100 to 110 and the same lines stay in view. Once the scrollback holds no more, the
// clamp pins the view to its oldest line.
void QVTerminalView::followOutput(qint64 top, qint64 dropped) {
    if (screen_->alternateScreen()) {
        // The alternate screen has no history to stay in.
        scrollTo(0);
    } else if (scrollOffset_ != 0) {
        // Scrolled back, the view keeps its lines while the screen moves on below them.
        setScrollOffset(int(std::clamp<qint64>(screen_->firstScreenRow() - top, 0, screen_->scrollbackCount())), true);
    }
    // A selection whose text left the scrollback for good goes with it, and so does one
    // whose cells the program wrote over (`clear`, a redrawn line), as in desktop terminals.
    const bool textGone = screen_->droppedLines() != dropped && selection_.from().row < screen_->droppedLines();
    if (!selection_.isEmpty() && (textGone || selection_.cellsChanged(*screen_))) {
        // A drag still in progress must not go on extending a selection that is gone.
        selecting_ = false;
        setSelection([this] { selection_.clear(); });
    }
}

void QVTerminalView::feed(const QString& text) { feed(text.toUtf8()); }

void QVTerminalView::needsDisplay() {
    // A request made during suppression is dropped, not remembered: whoever lifts it has to ask
    // for a display again.
    if (suppressDisplay) return;
    // While a frame is under way, any number of requests fold into one repaint after it, so fast
    // output cannot queue more repaints than the window shows.
    if (frameOnItsWay_) {
        redrawWaiting_ = true;
        return;
    }
    // A window not on screen draws nothing, so no frame would come to clear the mark.
    frameOnItsWay_ = frameSwapped_ && window()->isExposed();
    update();
}

void QVTerminalView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    // A frame of the former window would no longer be reported here, so the mark is cleared with
    // the connection; left set, it would hold back each later repaint.
    disconnect(frameSwapped_);
    frameSwapped_ = {};
    frameOnItsWay_ = false;
    QQuickWindow* window = value.window;
    // The software renderer draws on the main thread: nothing to wait for there.
    if (!window || window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) return;
    // frameSwapped can be sent from the render thread. The queued connection brings the lambda to
    // this item's thread, where the two marks are otherwise used.
    frameSwapped_ = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            frameOnItsWay_ = false;
            // The waiting mark is cleared before the new request, which may set the marks afresh.
            if (std::exchange(redrawWaiting_, false)) needsDisplay();
        },
        Qt::QueuedConnection);
}

void QVTerminalView::setTerminalFont(const QFont& font) {
    font_ = font;
    font_.setStyleHint(QFont::TypeWriter);
    // Kerning would shift letters within a run away from their grid columns.
    font_.setKerning(false);
    const QFontMetricsF metrics(font_);
    // Both sides are at least 1, since positions and sizes are divided by them. The height is
    // rounded up to whole units, the width is not.
    cell_ = QSizeF(std::max(1.0, metrics.horizontalAdvance(u'M')),
                   std::max(1.0, std::ceil(metrics.height() * lineSpacing_)));
    // Extra line spacing is split evenly above and below the text: a font height of 16 with
    // spacing 1.25 gives a cell of 20, and an ascent of 12 becomes 14.
    ascent_ = metrics.ascent() + (cell_.height() - metrics.height()) / 2;
    fitGrid();
    needsDisplay();
}

void QVTerminalView::setLineSpacing(double spacing) {
    // Zero or a negative spacing falls back to 1.
    lineSpacing_ = spacing > 0 ? spacing : 1.0;
    setTerminalFont(font_);
}

void QVTerminalView::setColors(const QColor& foreground, const QColor& background, const QColor& caret,
                               const QList<QColor>& palette) {
    caret_ = caret;
    selectionColor_ = caret;
    // Translucent, so the cells' own backgrounds still show through a selection.
    selectionColor_.setAlphaF(0.35f);
    setFillColor(background);
    screen_->setColors(foreground, background, palette);
    needsDisplay();
}

void QVTerminalView::scrollTo(int offset) {
    setScrollOffset(std::clamp(offset, 0, int(screen_->scrollbackCount())), false);
}

void QVTerminalView::setScrollOffset(int offset, bool newOutput) {
    // The mark for output below stays while the view is scrolled back, even if the user scrolls
    // further, and goes once the offset is 0.
    const bool below = offset != 0 && (newOutputBelow_ || newOutput);
    if (offset == scrollOffset_ && below == newOutputBelow_) return;
    // The signal is also sent when only the mark changed; the delegate and the repaint are needed
    // only for a real move.
    const bool moved = offset != scrollOffset_;
    scrollOffset_ = offset;
    newOutputBelow_ = below;
    if (moved && delegate_) {
        const int limit = int(screen_->scrollbackCount());
        // The position runs from 0.0 at the oldest line to 1.0 at the live screen: 50 lines back
        // of 200 is 0.75. Without history it is 1.0, which avoids dividing zero by zero.
        delegate_->scrolled(*this, limit == 0 ? 1.0 : 1.0 - double(offset) / double(limit));
    }
    emit scrollOffsetChanged();
    if (moved) needsDisplay();
}

// Selection changes have to go through here: the cells are noted after the change, and
// followOutput later compares with them to see whether the program wrote over the text. The signal
// is sent only when a selection appears or goes, not when it grows.
void QVTerminalView::setSelection(const std::function<void()>& change) {
    const bool had = hasSelection();
    change();
    selection_.noteCells(*screen_);
    needsDisplay();
    if (had != hasSelection()) emit hasSelectionChanged();
}

void QVTerminalView::copySelection() {
    if (!hasSelection()) return;
    QGuiApplication::clipboard()->setText(selectedText());
}

QString QVTerminalView::linkAt(int row, int column) {
    // The row counts from the top of the view, so links in the scrollback are found as well.
    const auto line = screen_->absoluteLine(absoluteRow(row));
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
    // A few pixels more or less often leave the grid as it was: with cells 10 wide, 800 and 805
    // both give 80 columns, and the program hears nothing.
    if (columns == screen_->columns() && rows == screen_->rows()) return;
    // Rows move between the screen and the scrollback as the grid changes: a selection would
    // no longer stand on its text.
    if (hasSelection()) setSelection([this] { selection_.clear(); });
    // The screen is resized before the signal and the delegate call, so that whoever reads the
    // grid in response finds the new one.
    screen_->resize(rows, columns);
    // Lines laid out again may leave fewer rows in the scrollback than the view stood back.
    scrollTo(scrollOffset_);
    emit gridChanged();
    if (delegate_) delegate_->sizeChanged(*this, columns, rows);
    needsDisplay();
}

bool QVTerminalView::takesKey(const QKeyEvent& event) {
    // The keypad mark is removed, or Ctrl with a keypad key would fail the exact comparisons
    // below.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // With Alt too: Ctrl+Alt+T, N and D are the program's here, not the window's menu's.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::AltModifier)) return true;
    const bool copyOrPaste = modifiers == (Qt::ControlModifier | Qt::ShiftModifier) &&
                             (event.key() == Qt::Key_C || event.key() == Qt::Key_V);
    return copyOrPaste || (modifiers == Qt::ShiftModifier && event.key() == Qt::Key_Insert);
}

bool QVTerminalView::event(QEvent* event) {
    // The window's shortcuts see a key only when its focus item lets it go: a terminal keeps
    // its Ctrl keys, and the application's commands are reached with Ctrl+Shift instead.
    if (event->type() == QEvent::ShortcutOverride && takesKey(*static_cast<QKeyEvent*>(event))) {
        // An accepted override makes Qt deliver the key as an ordinary press, which then reaches
        // keyPressEvent.
        event->accept();
        return true;
    }
    return QQuickPaintedItem::event(event);
}

void QVTerminalView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool controlShift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (controlShift && event->key() == Qt::Key_C) {
        // The key is taken even with nothing selected, so this combination never reaches the
        // program.
        copySelection();
        event->accept();
        return;
    }
    const bool paste = (controlShift && event->key() == Qt::Key_V) ||
                       (event->key() == Qt::Key_Insert && modifiers == Qt::ShiftModifier);
    if (paste) {
        scrollTo(0);
        this->paste(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    if (modifiers == Qt::ShiftModifier && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // A page is one line less than the screen, which keeps a line in common: 23 of 24 rows. A
        // screen of one row still moves by 1, and scrollTo holds the result within the history.
        scrollTo(scrollOffset_ + (event->key() == Qt::Key_PageUp ? 1 : -1) * std::max(1, screen_->rows() - 1));
        event->accept();
        return;
    }
    if (screen_->key(event->key(), modifiers, event->text())) {
        // Typing brings the live screen back, as it does in desktop terminals.
        scrollTo(0);
        event->accept();
    } else {
        // A key the screen has no use for is passed on to the parent items.
        event->ignore();
    }
}

void QVTerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // One event can carry both finished text and the start of the next composition, so the commit
    // goes to the program first.
    if (!event->commitString().isEmpty()) {
        scrollTo(0);
        screen_->type(event->commitString());
    }
    // An empty string here ends the composition and removes it from the display.
    preedit_ = event->preeditString();
    needsDisplay();
    event->accept();
}

QVariant QVTerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled: return true;
        // Tells the input method where the cursor is, so that its window can be placed beside it.
        case Qt::ImCursorRectangle:
            return QRectF(screen_->cursorColumn() * cell_.width(), screen_->cursorRow() * cell_.height(), cell_.width(),
                          cell_.height());
        case Qt::ImFont: return font_;
        case Qt::ImHints: return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
        case Qt::ImCursorPosition:
        // No text around the cursor is offered, so positions are 0 within an empty string.
        case Qt::ImAnchorPosition: return 0;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection: return QString();
        default: return QQuickPaintedItem::inputMethodQuery(query);
    }
}

// Gives the cell under the point and the nearest edge between cells. With cells 10 wide, x = 13 is
// column 1 and edge 1, x = 17 is column 1 and edge 2. Edges run up to the column count, one past
// the last column. Points outside the view are held to its border, so a drag beyond it still
// selects.
QVTerminalView::Cell QVTerminalView::cellAt(const QPointF& position) const {
    const int row = std::clamp(int(std::floor(position.y() / cell_.height())), 0, screen_->rows() - 1);
    const int column = std::clamp(int(std::floor(position.x() / cell_.width())), 0, screen_->columns() - 1);
    const int boundary = std::clamp(int(std::lround(position.x() / cell_.width())), 0, screen_->columns());
    return {row, column, boundary};
}

bool QVTerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const {
    // Holding Shift keeps the mouse for the view, so text can be selected while a program takes
    // mouse reports.
    return screen_->mouseMode() != TerminalScreen::MouseMode::none && !(modifiers & Qt::ShiftModifier);
}

int QVTerminalView::reportedButton(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return 1;
        case Qt::MiddleButton: return 2;
        case Qt::RightButton: return 3;
        default: return 0;
    }
}

void QVTerminalView::mousePressEvent(QMouseEvent* event) {
    const Cell at = cellAt(event->position());
    if (reportsMouse(event->modifiers()) && reportedButton(event->button()) != 0) {
        forceActiveFocus(Qt::MouseFocusReason);
        // Remembered so that moves and the release go to the program too, even if Shift is pressed
        // or the mouse mode changes before then.
        reportedButtons_ |= event->button();
        // mouseButton takes no position, so the move has to come first.
        screen_->mouseMove(at.row, at.column, event->modifiers());
        screen_->mouseButton(reportedButton(event->button()), true, event->modifiers());
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        // Not the program's: the card's own menu may take it.
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::MiddleButton) {
        scrollTo(0);
        paste(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        const QString link = linkAt(at.row, at.column);
        if (!link.isEmpty() && delegate_) delegate_->requestOpenLink(*this, link);
        event->accept();
        return;
    }
    // A press soon after the last one, where it was, counts as the next click of a series.
    const QStyleHints* hints = QGuiApplication::styleHints();
    const bool series = clickCount_ > 0 &&
                        event->timestamp() - lastPressTime_ <= quint64(hints->mouseDoubleClickInterval()) &&
                        (event->position() - lastPressPosition_).manhattanLength() <= hints->startDragDistance();
    // The count goes 1, 2, 3 and back to 1, so a fourth quick press selects by character again.
    clickCount_ = series ? clickCount_ % 3 + 1 : 1;
    lastPressTime_ = event->timestamp();
    lastPressPosition_ = event->position();
    const qint64 row = absoluteRow(at.row);
    setSelection([&] {
        // A single Shift+click moves the end of a selection already started instead of beginning a
        // new one.
        if (clickCount_ == 1 && (event->modifiers() & Qt::ShiftModifier) && selection_.isStarted()) {
            selection_.extend(*screen_, row, at.column, at.boundary);
            return;
        }
        const TerminalSelection::Unit unit = clickCount_ == 3   ? TerminalSelection::Unit::line
                                             : clickCount_ == 2 ? TerminalSelection::Unit::word
                                                                : TerminalSelection::Unit::character;
        selection_.begin(*screen_, row, at.column, at.boundary, unit);
    });
    selecting_ = true;
    event->accept();
}

void QVTerminalView::mouseMoveEvent(QMouseEvent* event) {
    const Cell at = cellAt(event->position());
    // A press that was reported keeps the whole drag with the program; only a press that began a
    // selection extends one.
    if (reportedButtons_ != Qt::NoButton) {
        screen_->mouseMove(at.row, at.column, event->modifiers());
    } else if (selecting_) {
        setSelection([&] { selection_.extend(*screen_, absoluteRow(at.row), at.column, at.boundary); });
    }
    event->accept();
}

void QVTerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (reportedButtons_ & event->button()) {
        // Only the released button is taken out, so a drag with another reported button goes on.
        reportedButtons_ &= ~event->button();
        const Cell at = cellAt(event->position());
        screen_->mouseMove(at.row, at.column, event->modifiers());
        screen_->mouseButton(reportedButton(event->button()), false, event->modifiers());
    } else if (selecting_ && event->button() == Qt::LeftButton) {
        selecting_ = false;
        // What is selected is also the primary selection, for a middle click anywhere.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (hasSelection() && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
    }
    event->accept();
}

void QVTerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The presses themselves count the clicks.
    event->accept();
}

void QVTerminalView::hoverMoveEvent(QHoverEvent* event) {
    // Moves without a button held are reported only in the mode that asks for all of them.
    if (screen_->mouseMode() == TerminalScreen::MouseMode::moves) {
        const Cell at = cellAt(event->position());
        screen_->mouseMove(at.row, at.column, event->modifiers());
    }
    QQuickPaintedItem::hoverMoveEvent(event);
}

void QVTerminalView::wheelEvent(QWheelEvent* event) {
    // A touchpad sends small deltas: they add up until they make a step.
    wheelRemainder_ += event->angleDelta().y();
    // A usual wheel notch is 120, thus 3 steps. Three touchpad deltas of 15 give 45: one step,
    // with 5 left over. Division rounds toward zero, so -50 gives -1 step and leaves -10.
    const int steps = wheelRemainder_ / 40;
    wheelRemainder_ -= steps * 40;
    if (steps == 0) {
        event->accept();
        return;
    }
    if (reportsMouse(event->modifiers())) {
        const Cell at = cellAt(event->position());
        screen_->mouseMove(at.row, at.column, event->modifiers());
        // One wheel report for each notch (three steps).
        const int notches = std::max(1, std::abs(steps) / 3);
        // Buttons 4 and 5 stand for wheel up and down and are sent as presses only. Seven steps
        // make 2 reports; one or two steps still make 1.
        for (int notch = 0; notch < notches; ++notch) screen_->mouseButton(steps > 0 ? 4 : 5, true, event->modifiers());
    } else if (screen_->alternateScreen()) {
        // A full-screen program without mouse reports scrolls by its arrow keys.
        for (int step = 0; step < std::abs(steps); ++step) screen_->key(steps > 0 ? Qt::Key_Up : Qt::Key_Down, {}, {});
    } else {
        // Turning the wheel up gives positive steps, which go back into the history.
        scrollTo(scrollOffset_ + steps);
    }
    event->accept();
}

void QVTerminalView::focusInEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusInEvent(event);
    // The cursor is filled with focus and outlined without, so a change of focus needs a repaint.
    needsDisplay();
}

void QVTerminalView::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    needsDisplay();
}

void QVTerminalView::paint(QPainter* painter) {
    if (countingDraw && paneModel) ++paneModel->budgetDraws;
    painter->setFont(font_);
    for (int row = 0; row < screen_->rows(); ++row) {
        // The absolute row may lie in the scrollback. A row without a line is left in the fill
        // colour.
        const auto line = screen_->absoluteLine(absoluteRow(row));
        if (line) paintLine(*painter, *line, absoluteRow(row), row * cell_.height());
    }
    // Cursor and composed text belong to the live screen, which is out of place while the view is
    // scrolled back.
    if (scrollOffset_ != 0) return;
    const QRectF cursor(screen_->cursorColumn() * cell_.width(), screen_->cursorRow() * cell_.height(), cell_.width(),
                        cell_.height());
    if (!preedit_.isEmpty()) {
        // Text an input method is still composing stands at the cursor, underlined.
        QFont font = font_;
        font.setUnderline(true);
        const QRectF area(cursor.topLeft(), QSizeF(QFontMetricsF(font).horizontalAdvance(preedit_), cell_.height()));
        // Covers the cells below the composed text, which may be wider than the cursor's cell.
        painter->fillRect(area, fillColor());
        painter->setFont(font);
        painter->setPen(screen_->resolve(TerminalCell::defaultColor, true));
        painter->drawText(QPointF(area.left(), area.top() + ascent_), preedit_);
        return;
    }
    if (!screen_->cursorVisible()) return;
    if (hasActiveFocus()) {
        // Combining the caret with the pixels already drawn keeps the character under it readable:
        // a white caret turns black to white and white to black. The mode is set back for later
        // drawing.
        painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter->fillRect(cursor, caret_);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter->setPen(caret_);
        // Half a pixel inward keeps the outline inside the cursor's own cell.
        painter->drawRect(cursor.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// Paints in three passes: backgrounds, selection, text. All text comes last, so a glyph that
// reaches into the next cell is not cut off by that cell's background.
void QVTerminalView::paintLine(QPainter& painter, const TerminalLine& line, qint64 absoluteRow, qreal y) {
    const qreal w = cell_.width();
    const auto colorsOf = [&](const TerminalCell& cell) {
        QColor fg = screen_->resolve(cell.fg, true);
        QColor bg = screen_->resolve(cell.bg, false);
        // Swapped before dimming, so that faint text is mixed from the two colours as they are
        // shown.
        if (cell.attributes & TerminalCell::reverse) std::swap(fg, bg);
        if (cell.attributes & TerminalCell::dim) {
            // Faint text: halfway between its colour and its background.
            fg = QColor::fromRgbF((fg.redF() + bg.redF()) / 2, (fg.greenF() + bg.greenF()) / 2,
                                  (fg.blueF() + bg.blueF()) / 2);
        }
        return std::pair(fg, bg);
    };
    const QColor base = fillColor();
    const int count = int(line.cells.size());
    for (int column = 0; column < count;) {
        // Neighbouring cells with the same resolved background become one rectangle. The item's
        // fill colour already lies behind the line, so cells of that colour need none.
        const QColor bg = colorsOf(line.cells[size_t(column)]).second;
        int end = column + 1;
        while (end < count && colorsOf(line.cells[size_t(end)]).second == bg) ++end;
        if (bg != base) painter.fillRect(QRectF(column * w, y, (end - column) * w, cell_.height()), bg);
        column = end;
    }
    // The range leaves out its end column; where first equals end, nothing on this line is
    // selected.
    if (const auto [first, end] = selection_.columnsOn(absoluteRow, count); first < end)
        painter.fillRect(QRectF(first * w, y, (end - first) * w, cell_.height()), selectionColor_);
    for (int column = 0; column < count;) {
        const TerminalCell& cell = line.cells[size_t(column)];
        // Width 0 is the cell behind a double-width character. Blanks are skipped only where a run
        // would begin: in "a b" the space is plain ASCII and is drawn within the run, so an
        // underline passes through it.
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
            // A change of attributes or of the resolved text colour ends the run, since a run is
            // drawn with one font and one pen.
            while (end < count && isPlainAscii(line.cells[size_t(end)]) &&
                   line.cells[size_t(end)].attributes == cell.attributes &&
                   colorsOf(line.cells[size_t(end)]).first == fg) {
                run.append(QChar(char16_t(line.cells[size_t(end)].chars[0])));
                ++end;
            }
        } else {
            // The cell's first character and any combining marks are joined into one string, so
            // that they are shaped together.
            for (int i = 0; i < TerminalCell::maxChars && cell.chars[i]; ++i)
                run.append(QString::fromUcs4(&cell.chars[i], 1));
            // A double-width character moves on by 2 cells. At least 1 is needed for the loop to
            // end.
            end = column + std::max(1, int(cell.width));
        }
        painter.setFont(font);
        painter.setPen(fg);
        painter.drawText(QPointF(column * w, y + ascent_), run);
        column = end;
    }
}
