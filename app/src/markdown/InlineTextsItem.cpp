/*
 * Handles mouse and keys for a selection held as two places, anchor_ and cursor_, which the
 * handlers keep in one text. Subclasses map points to places and links; the handlers turn these
 * into calls of select(), through which each change of the selection passes, so that it is
 * announced and repainted in one place. A press takes the focus that the key handling needs, and
 * losing the focus clears the selection.
 */
#include "markdown/InlineTextsItem.h"

#include "foundation/LinkPolicy.h"
#include "markdown/SelectionShortcuts.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QUrl>

#include <algorithm>

InlineTextsItem::InlineTextsItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setCursor(Qt::IBeamCursor);
    setActiveFocusOnTab(false);
}

QString InlineTextsItem::selectedText() const {
    const InlineLayout* text = textAt(anchor_.text);
    if (!anchor_.valid() || !text) return {};
    // The cursor may lie before the anchor: dragging from 9 back to 4 gives mid(4, 5).
    const int from = std::min(anchor_.at, cursor_.at);
    return text->text.mid(from, std::max(anchor_.at, cursor_.at) - from);
}

void InlineTextsItem::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void InlineTextsItem::select(Place anchor, Place cursor) {
    // Mouse moves that stay at one character end here, without a signal or a repaint.
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    emit selectionChanged();
    update();
}

void InlineTextsItem::keepSelectionInItsText() {
    if (!anchor_.valid()) return;
    const InlineLayout* text = textAt(anchor_.text);
    // Only the length counts: a selection that reaches to 9 stays while its text has 9 characters
    // or more.
    if (!text || text->text.size() < std::max(anchor_.at, cursor_.at)) select({}, {});
}

std::pair<int, int> InlineTextsItem::selectionIn(int text) const {
    // In the order of anchor and cursor, so the first number may be the larger; an empty range
    // stands for a text without the selection.
    return anchor_.valid() && anchor_.text == text ? std::pair(anchor_.at, cursor_.at) : std::pair(0, 0);
}

void InlineTextsItem::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    // Dragging selects; the scrollers around keep their hands off.
    setKeepMouseGrab(true);
    const Place at = placeAt(event->position());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier) && anchor_.valid() && anchor_.text == at.text;
    select(extend ? anchor_ : at, at);
    pressedLink_ = linkAt(event->position());
    event->accept();
}

void InlineTextsItem::mouseMoveEvent(QMouseEvent* event) {
    if (!anchor_.valid()) return;
    // A selection stays inside the text it began in.
    select(anchor_, placeAt(event->position(), anchor_.text));
    event->accept();
}

void InlineTextsItem::mouseReleaseEvent(QMouseEvent* event) {
    // Taken and cleared in one step, so a press counts for one release only. The link opens when
    // no characters are selected and the pointer is still over the same address.
    const QString link = std::exchange(pressedLink_, QString());
    if (!link.isEmpty() && anchor_ == cursor_ && linkAt(event->position()) == link) {
        emit linkActivated(link);
        LinkPolicy::open(QUrl(link));
    }
    event->accept();
}

void InlineTextsItem::mouseDoubleClickEvent(QMouseEvent* event) {
    const Place at = placeAt(event->position());
    const InlineLayout* text = textAt(at.text);
    if (at.valid() && text && !text->text.isEmpty()) {
        const auto [from, to] = text->wordAt(at.at);
        select({at.text, from}, {at.text, to});
    }
    event->accept();
}

void InlineTextsItem::hoverMoveEvent(QHoverEvent* event) {
    setCursor(linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    QQuickPaintedItem::hoverMoveEvent(event);
}

void InlineTextsItem::keyPressEvent(QKeyEvent* event) {
    const InlineLayout* text = anchor_.valid() ? textAt(anchor_.text) : nullptr;
    if (event == QKeySequence::Copy) {
        copySelection();
    } else if (event == QKeySequence::SelectAll && text) {
        select({anchor_.text, 0}, {anchor_.text, int(text->text.size())});
    } else {
        // Left to the parent items, as is select all while no text holds the anchor.
        event->ignore();
        return;
    }
    event->accept();
}

bool InlineTextsItem::event(QEvent* event) { return takesSelectionShortcut(event) || QQuickPaintedItem::event(event); }

// As a text field that does not keep its selection: clicking elsewhere clears it.
void InlineTextsItem::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    select({}, {});
}
