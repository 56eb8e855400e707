#pragma once

#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// An area the window's toasts keep clear of while `active`: a pane puts one over the controls
// a toast must never hide (a chat's approval banner and composer) and makes it active while it
// is the focused pane. It draws nothing and takes no input.
class ToastClearance : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit ToastClearance(QQuickItem* parent = nullptr);
    ~ToastClearance() override;

    bool active() const { return active_; }
    void setActive(bool active);

    // The active, visible areas shown in `item`'s window, in `item`'s coordinates.
    static QList<QRectF> areasIn(const QQuickItem& item);

signals:
    void activeChanged();

private:
    // A new frame lets the toast layer look again.
    void repaintWindow() const;

    bool active_ = false;
};
