#pragma once

#include <QAbstractListModel>
#include <QStringList>

// A list model whose rows are keyed by id: a refresh turns the old rows into the new
// ones with removals, moves and inserts, then a change of every remaining row, never a reset.
class IdListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(ids_.size()); }

protected:
    void sync(const QStringList& ids);
    // The removals, moves and inserts alone, for a model that reports its changed rows itself.
    void reshape(const QStringList& ids);
    const QStringList& ids() const { return ids_; }

private:
    QStringList ids_;
};
