#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The editable name and value rows of the add form (request headers or environment variables).
// Each row has an id of its own, so removing one removes exactly that row, whatever the others hold.
// Values are secrets: they stay in memory until the form goes and reach only the connector store.
class ConnectorFormRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The add form makes its rows")
public:
    struct Row {
        QString id;
        QString name;
        QString value;
    };
    enum Roles { RowIdRole = Qt::UserRole + 1, NameRole, ValueRole };
    Q_ENUM(Roles)

    using QAbstractListModel::QAbstractListModel;

    const QList<Row>& rows() const { return rows_; }
    void clear();

    // Appends a row with a fresh id and this name and an empty value.
    Q_INVOKABLE void add(const QString& name = QString());
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void setName(const QString& id, const QString& name);
    Q_INVOKABLE void setValue(const QString& id, const QString& value);

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    int rowOf(const QString& id) const;

    QList<Row> rows_;
};
