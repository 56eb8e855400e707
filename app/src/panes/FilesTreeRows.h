#pragma once

#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "foundation/IdListModel.h"

class FilesPaneModel;

// The rows a files pane lists: with an empty filter the tree (the root's entries, and
// below each expanded folder its own, one level deeper), else the filter's hits. Rows
// follow the model's changes in place; a refresh reads every listed folder again.
class FilesTreeRows : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(FilesPaneModel* pane READ pane WRITE setPane NOTIFY paneChanged)
    // The filter is not empty: the rows are hits.
    Q_PROPERTY(bool searching READ searching NOTIFY rowsRebuilt)
    Q_PROPERTY(int count READ count NOTIFY rowsRebuilt)

public:
    enum Roles { PathRole = Qt::UserRole + 1, NameRole, DepthRole, FolderRole, ExpandedRole, HitRole, FolderPartRole };
    Q_ENUM(Roles)

    explicit FilesTreeRows(QObject* parent = nullptr);

    FilesPaneModel* pane() const { return pane_; }
    void setPane(FilesPaneModel* pane);
    bool searching() const { return searching_; }
    int count() const { return rowCount(); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The path relative to the pane's root ("<root>/" removed where it leads).
    static QString relativePath(const QString& root, const QString& path);

signals:
    void paneChanged();
    void rowsRebuilt();

private:
    struct Row {
        QString path;
        int depth = 0;
        bool folder = false;
        bool hit = false;
    };

    void rebuild();
    void appendTree(const QString& folder, int depth, QStringList& ids);

    QPointer<FilesPaneModel> pane_;
    bool searching_ = false;
    QHash<QString, Row> rows_;
};
