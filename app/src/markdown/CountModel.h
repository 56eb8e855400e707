#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// `count` rows without data of their own, which grow and shrink at their end: a Repeater over it
// keeps the items of the rows that stay, where one over a number makes every item again whenever
// the number changes (a streamed table's rows, a list's items).
class CountModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return count_; }
    void setCount(int count);

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }
    QVariant data(const QModelIndex&, int) const override { return {}; }

signals:
    void countChanged();

private:
    int count_ = 0;
};
