/*
 * Holds a terminal view as a child item and keeps it stretched over the host's whole area.
 * Adoption reparents the view; later geometry changes and polish passes fit it again.
 */
#include "panes/TerminalHostView.h"

#include "panes/PaneHostSequence.h"
#include "panes/QVTerminalView.h"

TerminalHostView::TerminalHostView(QQuickItem* parent) : QQuickItem(parent), seq(PaneHostSequence::next()) {
    setFlag(ItemIsFocusScope, true);
}

bool TerminalHostView::holds(const QVTerminalView* view) const { return view && view->parentItem() == this; }

void TerminalHostView::adopt(QVTerminalView* view) {
    if (!view || holds(view)) return;
    // Host 5 leaves a view in host 7 alone but takes it from host 3.
    if (const auto* other = qobject_cast<TerminalHostView*>(view->parentItem()); other && other->seq > seq) return;
    terminal = view;
    view->setParentItem(this);
    polish();
    fit();
    emit terminalChanged();
}

void TerminalHostView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    fit();
}

void TerminalHostView::updatePolish() { fit(); }

void TerminalHostView::fit() {
    // The pointer outlives a move to another host, so the parent is checked before resizing.
    if (!terminal || !holds(terminal)) return;
    const QRectF bounds(0, 0, width(), height());
    if (QRectF(terminal->position(), terminal->size()) != bounds) {
        terminal->setPosition(bounds.topLeft());
        terminal->setSize(bounds.size());
    }
}
