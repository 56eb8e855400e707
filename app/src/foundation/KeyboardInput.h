#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Whether the user is navigating with the keyboard: Tab, Shift+Tab and the arrow
// keys switch it on, a left or right mouse press anywhere switches it off. Focus
// rings show only while it is on. One instance for the whole application.
class KeyboardInput : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool navigating READ navigating NOTIFY navigatingChanged)

public:
    static KeyboardInput& shared();
    static KeyboardInput* create(QQmlEngine*, QJSEngine*);

    bool navigating() const { return navigating_; }
    // Every assignment notifies, also when the value stays the same.
    void setNavigating(bool navigating);

    static bool isNavigationKey(int key);

signals:
    void navigatingChanged();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    KeyboardInput();

    bool navigating_ = false;
};
