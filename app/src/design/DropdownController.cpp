/*
 * Runs one dropdown menu at a time: its rows, selection, placement, keyboard handling and the
 * return of focus. Opening stores the presentation and installs an application-wide event filter;
 * closing undoes both and gives focus back. Keys caught by the filter and calls from the view meet
 * in the same selection and activation methods. The selection is an index into the current rows,
 * or -1, and is checked again whenever the rows are replaced. Script overloads convert their
 * arguments and pass them to the C++ ones.
 */
#include "design/DropdownController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "foundation/KeyboardInput.h"

namespace {

constexpr qreal kMenuPadding = 4;
constexpr qreal kEntryGap = 2;
constexpr qreal kHeaderHeight = 24;
constexpr qreal kHostMargin = 8;
constexpr qreal kAnchorGap = 8;
constexpr qreal kGridRowHeight = 48;
constexpr qreal kGridPadding = 16;

// Undefined and null mean no header, but an empty string is still a header and takes up its height
// in the menu.
std::optional<QString> optionalHeader(const QJSValue& header) {
    if (header.isUndefined() || header.isNull()) return std::nullopt;
    return header.toString();
}

}  // namespace

DropdownController::DropdownController(QObject* parent) : QObject(parent) {}

DropdownController::~DropdownController() { removeKeyMonitor(); }

// An invalid variant stands for both no menu and a menu without a header.
QVariant DropdownController::headerValue() const {
    if (!presentation_ || !presentation_->header) return {};
    return *presentation_->header;
}

// Opening over an open menu replaces it without running close(), so the earlier menu's focus
// callback is dropped uncalled.
void DropdownController::open(QRectF anchor, QList<DropdownItem> items, qreal width, std::optional<QString> header,
                              QString source, std::function<QList<DropdownItem>()> rebuild,
                              std::function<void()> restoreFocus, int gridColumns) {
    removeKeyMonitor();
    // The window is fixed here because the event filter takes keys only from it. If there is
    // neither a host window nor a focused one, the menu opens but gets no keys.
    ownerWindow_ = hostWindow_ ? hostWindow_.data() : QGuiApplication::focusWindow();
    auto* quickWindow = qobject_cast<QQuickWindow*>(ownerWindow_.data());
    previousResponder_ = quickWindow ? quickWindow->activeFocusItem() : nullptr;
    restoreTriggerFocus_ = std::move(restoreFocus);
    // Must be worked out before the next line moves the rows away.
    const QList<int> enabled = enabledIndices(items);
    items_.setItems(std::move(items));
    // A column count below 1 becomes 1, which means a plain list; two or more make a grid.
    presentation_ = Presentation{anchor,
                                 std::min(width, kMaxWidth),
                                 std::move(header),
                                 std::move(source),
                                 std::move(rebuild),
                                 std::max(gridColumns, 1)};
    emit presentationChanged();
    setSelectedIndex(enabled.isEmpty() ? -1 : enabled.first());
    installKeyMonitor();
}

// The script functions are wrapped in closures that hold their own copy, so they can be called
// long after this returns. A value that is not callable leaves the wrapper empty, and the other
// methods test for that.
void DropdownController::open(QRectF anchor, const QJSValue& items, qreal width, const QJSValue& header,
                              const QString& source, const QJSValue& rebuild, const QJSValue& restoreFocus,
                              int gridColumns) {
    std::function<QList<DropdownItem>()> rebuildAction;
    if (rebuild.isCallable())
        rebuildAction = [rebuild]() mutable { return DropdownItem::listFromScript(rebuild.call()); };
    std::function<void()> restoreAction;
    if (restoreFocus.isCallable()) restoreAction = [restoreFocus]() mutable { restoreFocus.call(); };
    open(anchor, DropdownItem::listFromScript(items), width, optionalHeader(header), source, std::move(rebuildAction),
         std::move(restoreAction), gridColumns);
}

void DropdownController::close() {
    if (!presentation_) return;
    // Cleared first, so a listener that calls close() again during the signals below returns at
    // once.
    presentation_.reset();
    setSelectedIndex(-1);
    items_.setItems({});
    emit presentationChanged();
    removeKeyMonitor();
    // The saved focus state is moved into locals before anything is called. The callback may open
    // another menu, and what that menu saves must not be wiped here.
    const std::function<void()> restore = std::exchange(restoreTriggerFocus_, {});
    const QPointer<QQuickItem> previous = std::exchange(previousResponder_, nullptr);
    const QPointer<QWindow> owner = std::exchange(ownerWindow_, nullptr);
    if (restore)
        restore();
    else if (previous && owner)
        previous->forceActiveFocus();
}

// Disabled and out-of-range rows leave the selection where it was.
void DropdownController::select(int index) {
    if (enabledItem(index)) setSelectedIndex(index);
}

// The common gate for selecting and activating. It returns a copy, which lets the callers close
// the menu, and so empty the list, and still run the item's action.
std::optional<DropdownItem> DropdownController::enabledItem(int index) const {
    if (!presentation_ || index < 0 || index >= items().size() || !items().at(index).enabled()) return std::nullopt;
    return items().at(index);
}

void DropdownController::moveSelection(int delta) {
    KeyboardInput::shared().setNavigating(true);
    if (!presentation_) return;
    const QList<int> enabled = enabledIndices(items());
    const qsizetype n = enabled.size();
    if (n == 0) {
        setSelectedIndex(-1);
        return;
    }
    // The position is counted among enabled rows only, so disabled ones are skipped.
    const qsizetype found = enabled.indexOf(selectedIndex_);
    const qsizetype position = found < 0 ? 0 : found;
    // The remainder of a negative number is negative in C++, so n is added before the second one.
    // With three enabled rows, -1 from the first gives (0 - 1 + 3) % 3 = 2, the last row, and +1
    // from the last gives (2 + 1 + 3) % 3 = 0.
    setSelectedIndex(enabled.at((position + delta % n + n) % n));
}

void DropdownController::activateSelection() { activateRow(selectedIndex_); }

void DropdownController::activateRow(int index) {
    const std::optional<DropdownItem> item = enabledItem(index);
    if (!item) return;
    // A toggle keeps the menu open. Its setter gets the opposite of the state the row was built
    // with, and the rebuild then fetches rows showing the new state.
    if (item->toggle) {
        if (item->toggle->set) item->toggle->set(!item->toggle->isOn);
        rebuildItems();
        return;
    }
    // Closing comes before the action, so an action that opens a menu or moves focus is not undone
    // by the close.
    close();
    if (item->action) item->action();
}

// A trailing button works only on an enabled row. A bad button index returns before the close, so
// the menu stays open.
void DropdownController::activateTrailing(int index, int trailingIndex) {
    const std::optional<DropdownItem> item = enabledItem(index);
    if (!item) return;
    if (trailingIndex < 0 || trailingIndex >= item->trailing.size()) return;
    close();
    if (item->trailing.at(trailingIndex).action) item->trailing.at(trailingIndex).action();
}

// Unlike activateRow(), this takes no account of a toggle: it closes the menu and runs the plain
// action.
void DropdownController::activateCell(int index) {
    const std::optional<DropdownItem> item = enabledItem(index);
    if (!item) return;
    close();
    if (item->action) item->action();
}

// Without a rebuild function the rows stay as they are, even after a toggle was set.
void DropdownController::rebuildItems() {
    if (!presentation_ || !presentation_->rebuild) return;
    items_.setItems(presentation_->rebuild());
    keepSelectionValid();
}

// The source must match the one given to open(), so an update from one trigger cannot overwrite
// the menu of another. Anchor, width and columns are kept.
void DropdownController::refresh(const QString& source, QList<DropdownItem> items, std::optional<QString> header) {
    if (!presentation_ || presentation_->source != source) return;
    items_.setItems(std::move(items));
    presentation_->header = std::move(header);
    emit presentationChanged();
    keepSelectionValid();
}

void DropdownController::refresh(const QString& source, const QJSValue& items, const QJSValue& header) {
    refresh(source, DropdownItem::listFromScript(items), optionalHeader(header));
}

QRectF DropdownController::menuFrameIn(qreal hostWidth, qreal hostHeight) const {
    if (!presentation_) return {};
    const bool hasHeader = presentation_->header.has_value();
    const qreal wanted = presentation_->gridColumns < 2
                             ? contentHeight(items(), hasHeader)
                             : gridContentHeight(int(items().size()), presentation_->gridColumns, hasHeader);
    return menuFrame({hostWidth, hostHeight}, presentation_->anchor, presentation_->width, wanted);
}

// A random identifier, so triggers that each ask for one do not match each other's refresh().
QString DropdownController::newSource() const { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString DropdownController::watchText(const QJSValue& items, const QJSValue& header) const {
    return watchText(DropdownItem::listFromScript(items), optionalHeader(header));
}

// Joins the rows' fingerprints and the header into one text that can be compared to detect a
// change. A missing header and an empty one give the same text.
QString DropdownController::watchText(const QList<DropdownItem>& items, const std::optional<QString>& header) {
    QString text;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += items.at(i).fingerprint();
    }
    return text + QLatin1Char('\n') + header.value_or(QString());
}

QList<int> DropdownController::enabledIndices(const QList<DropdownItem>& items) {
    QList<int> enabled;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).enabled()) enabled.append(int(i));
    }
    return enabled;
}

// Gaps lie only between entries, and the header counts as one. Three rows with a header take 8 for
// padding, 24 for the header and 3 gaps of 2, so 38 plus the rows' own heights.
qreal DropdownController::contentHeight(const QList<DropdownItem>& items, bool hasHeader) {
    qreal height = 2 * kMenuPadding;
    for (const DropdownItem& item : items) height += item.height();
    if (hasHeader) height += kHeaderHeight;
    const qsizetype entries = items.size() + (hasHeader ? 1 : 0);
    return height + kEntryGap * qreal(std::max<qsizetype>(0, entries - 1));
}

qreal DropdownController::gridContentHeight(int itemCount, int columns, bool hasHeader) {
    // Division rounded up: 7 items in 3 columns give 9 / 3 = 3 rows, so 3 * 48 + 16 = 160, or 184
    // with a header. The column count must not be zero.
    const int rows = (itemCount + columns - 1) / columns;
    return (hasHeader ? kHeaderHeight : 0) + kGridRowHeight * rows + kGridPadding;
}

// Prefers the space below the anchor and goes above it when the menu would cross the bottom
// margin. In a host 300 high, with an anchor from 230 to 250 and a menu of 100, below would end at
// 358, past 292, so y becomes 230 - 8 - 100 = 122.
QRectF DropdownController::menuFrame(QSizeF host, QRectF anchor, qreal width, qreal wantedHeight) {
    const qreal height = std::min(wantedHeight, std::max(host.height() - 2 * kHostMargin, 0.0));
    const qreal below = anchor.bottom() + kAnchorGap;
    const qreal y = below + height <= host.height() - kHostMargin
                        ? below
                        : std::max(anchor.top() - kAnchorGap - height, kHostMargin);
    // Pulls the menu left when it would cross the right margin: width 200 at left 350 in a host
    // 400 wide moves to 192.
    const qreal x = std::min(std::max(anchor.left(), kHostMargin), host.width() - width - kHostMargin);
    return {x, y, width, height};
}

// Returns the smallest scroll that shows the row. With a view of 100 at offset 0, a row from 120
// to 150 gives 50. A row taller than the view is aligned by its top, which is what the minimum is
// for.
qreal DropdownController::scrollToReveal(qreal contentY, qreal viewHeight, qreal top, qreal bottom) {
    if (top < contentY) return top;
    if (bottom > contentY + viewHeight) return std::min(top, bottom - viewHeight);
    return contentY;
}

void DropdownController::setSelectedIndex(int index) {
    if (selectedIndex_ == index) return;
    selectedIndex_ = index;
    emit selectedIndexChanged();
}

// Keeps the position, not the item: if the rows were reordered, the selection stays at the same
// index as long as that row is enabled.
void DropdownController::keepSelectionValid() {
    if (selectedIndex_ >= 0 && selectedIndex_ < items().size() && items().at(selectedIndex_).enabled()) return;
    const QList<int> enabled = enabledIndices(items());
    setSelectedIndex(enabled.isEmpty() ? -1 : enabled.first());
}

void DropdownController::installKeyMonitor() {
    // Filtering on the application object shows this class events before their receivers get them,
    // so the menu can take keys while focus stays elsewhere.
    QCoreApplication::instance()->installEventFilter(this);
    keyMonitor_ = true;
}

void DropdownController::removeKeyMonitor() {
    if (!keyMonitor_) return;
    QCoreApplication::instance()->removeEventFilter(this);
    keyMonitor_ = false;
}

bool DropdownController::handlesKey(int key, Qt::KeyboardModifiers modifiers) const {
    // Shift does not prevent handling; the keypad flag comes with keypad Enter.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Down:
        case Qt::Key_Up: return true;
        // In a plain list the sideways arrows are left to whatever has the focus.
        case Qt::Key_Left:
        case Qt::Key_Right: return gridColumns() > 1;
        default: return false;
    }
}

void DropdownController::handleKey(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: activateSelection(); break;
        case Qt::Key_Escape: close(); break;
        case Qt::Key_Left: moveSelection(-1); break;
        case Qt::Key_Right: moveSelection(1); break;
        // One grid row is as many steps as there are columns; in a list that is 1.
        case Qt::Key_Down: moveSelection(gridColumns()); break;
        case Qt::Key_Up: moveSelection(-gridColumns()); break;
        default: break;
    }
}

// Relies on the caller having checked that the owner window exists; otherwise an item in no window
// would match a null owner.
bool DropdownController::belongsToOwnerWindow(QObject* receiver) const {
    if (receiver == ownerWindow_.data()) return true;
    auto* item = qobject_cast<QQuickItem*>(receiver);
    return item && item->window() == ownerWindow_.data();
}

bool DropdownController::eventFilter(QObject* receiver, QEvent* event) {
    if (!presentation_ || !ownerWindow_) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // A key the menu takes must not fire a window shortcut first (Escape closing
        // a sheet, say); claiming the override lets the key press reach the window.
        auto* key = static_cast<QKeyEvent*>(event);
        // Only claims the key; acting on it here as well would handle it twice, since the key
        // press follows.
        if (belongsToOwnerWindow(receiver) && handlesKey(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
        return false;
    }
    // The window's copy of a key press comes before its items see it.
    if (event->type() != QEvent::KeyPress || receiver != ownerWindow_.data()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!handlesKey(key->key(), key->modifiers())) return false;
    handleKey(key->key());
    // Stops the event here, so the focused item does not also get the key.
    return true;
}
