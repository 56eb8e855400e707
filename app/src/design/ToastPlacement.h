#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// Where the toast layer stands its stack: in the layer's bottom-trailing corner, `margin` in
// from both edges, or lifted just above the active clearance areas the stack would cover
// there. While `active` it looks again on every frame of the window, since the areas move
// with the panes around them.
class ToastPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* layer READ layer WRITE setLayer NOTIFY inputsChanged)
    Q_PROPERTY(QQuickItem* stack READ stack WRITE setStack NOTIFY inputsChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY inputsChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY inputsChanged)
    // The stack's distance from the layer's bottom edge.
    Q_PROPERTY(qreal bottomMargin READ bottomMargin NOTIFY bottomMarginChanged)

public:
    static constexpr qreal gap = 8;

    explicit ToastPlacement(QObject* parent = nullptr);

    QQuickItem* layer() const { return layer_; }
    void setLayer(QQuickItem* layer);
    QQuickItem* stack() const { return stack_; }
    void setStack(QQuickItem* stack);
    bool active() const { return active_; }
    void setActive(bool active);
    qreal margin() const { return margin_; }
    void setMargin(qreal margin);
    qreal bottomMargin() const { return bottomMargin_; }

    // The bottom margin for a stack of `stack` in a layer of `layer`: `margin`, or `gap` above
    // the highest of `areas` the stack would overlap, never so high that the stack's top leaves
    // the layer's top margin.
    static qreal bottomMargin(const QSizeF& layer, const QSizeF& stack, qreal margin, const QList<QRectF>& areas);

signals:
    void inputsChanged();
    void bottomMarginChanged();

private:
    void follow();
    void place();

    QPointer<QQuickItem> layer_;
    QPointer<QQuickItem> stack_;
    bool active_ = false;
    qreal margin_ = 24;
    qreal bottomMargin_ = 24;
    QMetaObject::Connection frames_;
    QMetaObject::Connection windowChange_;
};
