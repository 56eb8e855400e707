#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "design/DropdownItem.h"

// The open menu's rows as the list and the grid draw them. Rows are identified by
// their index: new items update rows in place, so a row keeps its pointer state.
class DropdownItemModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by DropdownController")

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        DetailRole,
        SymbolRole,
        CheckedRole,
        DangerRole,
        ShortcutRole,
        DisabledRole,
        HelpRole,
        StatusRole,
        StatusToneRole,
        TrailingRole,
        HasToggleRole,
        ToggleOnRole,
        MarkRole,
        RowHeightRole,
    };
    Q_ENUM(Roles)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<DropdownItem>& items() const { return items_; }
    void setItems(QList<DropdownItem> items);

private:
    QList<DropdownItem> items_;
};
