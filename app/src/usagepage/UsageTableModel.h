#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The rows of one usage table: one role per cell value, named when the table is made. A new
// set of rows changes the rows in place, inserts or removes at the end, never resets.
class UsageTableModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The usage page makes its tables")

public:
    explicit UsageTableModel(QByteArrayList roles, QObject* parent = nullptr);

    // Each row holds one value per role, in the order of the roles.
    void setRows(const QList<QVariantList>& rows);
    const QList<QVariantList>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QByteArrayList roles_;
    QList<QVariantList> rows_;
};
