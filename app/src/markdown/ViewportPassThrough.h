#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Lets the text inside a scroller see past it to the next viewport out. A long
// text item draws only the lines its nearest viewport shows; a sideways
// scroller as tall as a code block would be that viewport and have every line
// drawn, and drawn again at each streamed delta. Passed through, the view that
// scrolls the code block up and down (the transcript) bounds what is drawn.
class ViewportPassThrough : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)

public:
    using QObject::QObject;

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item);

signals:
    void itemChanged();

private:
    QPointer<QQuickItem> item_;
};
