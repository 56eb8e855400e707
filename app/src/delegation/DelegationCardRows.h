#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// A list of rows on a delegation card (timeline lines, action buttons, verification entries)
// for a repeater: each row a map whose keys are the roles. A new list updates the rows by
// moves and changes that name only the roles which differ, so the repeater keeps the items of
// the rows that stay, reuses those of rows that leave, and rebinds only what differs.
class DelegationCardRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the delegation card model")

public:
    DelegationCardRows(QByteArrayList roles, QObject* parent);

    const QVariantList& rows() const { return rows_; }
    // True when the rows changed.
    bool setRows(const QVariantList& rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void change(qsizetype row, const QVariant& value);

    const QByteArrayList roles_;
    QVariantList rows_;
};
