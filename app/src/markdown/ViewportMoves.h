#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <functional>

// Tells an item when its place in its nearest viewport may have changed: an item
// between it and the viewport moved or was given another parent, or the viewport
// was resized. Follows the ancestors the item has when watch() is called, and
// watches again by itself when one of them is given another parent.
class ViewportMoves : public QObject {
    Q_OBJECT

public:
    ViewportMoves(QQuickItem* item, std::function<void()> moved);

    // Call when the item's parent or window changed.
    void watch();

private:
    QPointer<QQuickItem> item_;
    std::function<void()> moved_;
    QList<QMetaObject::Connection> connections_;
};
