#pragma once

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>

// Copy and select-all belong to an item that selects text while it has the focus, before any
// shortcut of the window: takes `event` when it asks for one of them.
inline bool takesSelectionShortcut(QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key != QKeySequence::Copy && key != QKeySequence::SelectAll) return false;
    event->accept();
    return true;
}
