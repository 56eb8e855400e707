#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

class ThreadState;

// A chat's transcript as the views list it, one row per item. The chat changes it only
// by inserting rows and changing rows in place, so a streaming answer never resets it.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each chat owns its transcript")

public:
    enum Roles {
        ItemIdRole = Qt::UserRole + 1,
        KindRole,
        TextRole,
        DeliveryRole,
        CallRole,
    };
    Q_ENUM(Roles)

    explicit TranscriptModel(ThreadState& state);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // The text of the item at `row` grew from `from` on; the change of its text role follows.
    void textAppended(int row, qsizetype from);

private:
    friend class ThreadState;

    void beginInsert(int row) { beginInsertRows({}, row, row); }
    void endInsert() { endInsertRows(); }
    // Only when a new chat takes over a whole transcript, never while one streams.
    void beginReplace() { beginResetModel(); }
    void endReplace() { endResetModel(); }
    void rowChanged(int row, const QList<int>& roles);
    void rowTextAppended(int row, qsizetype from);

    const ThreadState& state_;
};
