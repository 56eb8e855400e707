#pragma once

#include <QQuickItem>

// Places its children along one axis: child i gets its share of the available
// length (equal shares unless there is one share per child), the full size across
// the axis, and an 8-point gap before the next child.
class SplitLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool vertical READ vertical WRITE setVertical NOTIFY verticalChanged)
    Q_PROPERTY(QList<qreal> shares READ shares WRITE setShares NOTIFY sharesChanged)
public:
    explicit SplitLayout(QQuickItem* parent = nullptr);

    bool vertical() const { return vertical_; }
    void setVertical(bool vertical);
    QList<qreal> shares() const { return shares_; }
    void setShares(const QList<qreal>& shares);

signals:
    void verticalChanged();
    void sharesChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QList<QQuickItem*> panes() const;

    bool vertical_ = false;
    QList<qreal> shares_;
};
