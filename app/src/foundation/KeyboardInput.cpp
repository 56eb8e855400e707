#include "foundation/KeyboardInput.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QWindow>

KeyboardInput::KeyboardInput() {
    // Watches the application's own events before they are dispatched and never
    // consumes one, so every key and click still reaches its target.
    QCoreApplication::instance()->installEventFilter(this);
}

KeyboardInput& KeyboardInput::shared() {
    static KeyboardInput* instance = new KeyboardInput();
    return *instance;
}

KeyboardInput* KeyboardInput::create(QQmlEngine*, QJSEngine*) {
    KeyboardInput* instance = &shared();
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

void KeyboardInput::setNavigating(bool navigating) {
    navigating_ = navigating;
    emit navigatingChanged();
}

bool KeyboardInput::isNavigationKey(int key) {
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Down:
        case Qt::Key_Up: return true;
        default: return false;
    }
}

bool KeyboardInput::eventFilter(QObject* receiver, QEvent* event) {
    // A window passes its events on to its items; looking at the window's copy
    // sees each key and click once.
    if (!receiver->isWindowType()) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
            if (isNavigationKey(static_cast<QKeyEvent*>(event)->key())) setNavigating(true);
            break;
        case QEvent::MouseButtonPress: {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if (button == Qt::LeftButton || button == Qt::RightButton) setNavigating(false);
            break;
        }
        default: break;
    }
    return false;
}
