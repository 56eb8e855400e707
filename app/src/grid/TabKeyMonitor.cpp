#include "grid/TabKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include "foundation/CommandBus.h"

TabKeyMonitor::TabKeyMonitor(QObject* parent) : QObject(parent) {}

TabKeyMonitor::~TabKeyMonitor() { setInstalled(false); }

std::optional<int> TabKeyMonitor::step(const QKeyEvent& event) {
    // The keypad flag says nothing about the keys held; every other modifier counts.
    const Qt::KeyboardModifiers held = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Tab && held == Qt::ControlModifier) return 1;
    if ((event.key() == Qt::Key_Backtab || event.key() == Qt::Key_Tab) &&
        held == (Qt::ControlModifier | Qt::ShiftModifier))
        return -1;
    return std::nullopt;
}

void TabKeyMonitor::setInstalled(bool installed) {
    if (installed == installed_ || !QCoreApplication::instance()) return;
    installed_ = installed;
    if (installed)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
    emit installedChanged();
}

bool TabKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window first, then the items: the window's delivery decides.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    const std::optional<int> cycle = step(*static_cast<QKeyEvent*>(event));
    if (!cycle) return false;
    CommandBus::shared().post(QLatin1String(cycleTab), *cycle);
    return true;
}
