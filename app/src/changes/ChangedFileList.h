#pragma once

#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "boundary/BoundaryRecords.h"
#include "foundation/IdListModel.h"

// The changed files of the Changes panel, one row per path in the core's order; a new
// load turns the rows into the new ones by path, never with a reset. Paths, names and
// counts are plain text for the views.
class ChangedFileList : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Changes panel's model makes its file list")

public:
    enum Roles {
        PathRole = Qt::UserRole + 1,
        NameRole,
        DirectoryRole,
        StatusRole,
        StatusToneRole,
        AdditionsRole,
        DeletionsRole,
        SymbolRole,
        SelectedRole,
        AccessibleLabelRole
    };
    Q_ENUM(Roles)

    using IdListModel::IdListModel;

    const QList<ChangedFile>& files() const { return files_; }
    // `folder` is where the paths lie, for telling folders from files.
    void setFiles(const QList<ChangedFile>& files, const QString& folder);
    void setSelected(const QString& path);
    // The row of a path, -1 when it is not listed.
    Q_INVOKABLE int rowOf(const QString& path) const { return int(ids().indexOf(path)); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "success" for an added file, "danger" for a deleted one, else "muted".
    static QString statusTone(const QString& status);
    static QString accessibleLabel(const ChangedFile& file);

private:
    QList<ChangedFile> files_;
    QHash<QString, qsizetype> byPath_;
    QString folder_;
    QString selected_;
};
