#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "foundation/IdListModel.h"

class Lane;

// One line of the sidebar's scrolling list.
struct SidebarRow {
    // "section", "note", "workspace", "missingWorkspace", "lane", "agent", "chat", "archivedHeader",
    // "message".
    QString kind;
    // Unique in the list: the plain id of a workspace, lane, agent or chat, the path of a missing
    // workspace; "section:" and the title for headers, and so on.
    QString key;
    // The keyboard-navigation id (workspace, lane or agent id); empty for other rows.
    QString navigationId;
    QString title;
    // A search excerpt, a folder name or a workspace's path.
    QString detail;
    // A count badge; -1 for none.
    int count = -1;
    bool selected = false;
    bool expanded = false;
    QPointer<Lane> lane;
    // The agent record, for its face.
    QVariant agent;
    // The chat of a message match: its lane id.
    QString laneId;
    bool showFolder = false;
    // The name of a chat's workspace, shown when several are open.
    QString folder;
    // The lane's engine as the engine tile takes it.
    QString engineCase;

    bool operator==(const SidebarRow&) const = default;
};

// The rows of the sidebar's scrolling list in the current mode, keyed by their keys. A rebuild
// removes, moves and inserts rows and reports the rows whose content changed, never a reset, so
// the list keeps its delegates (hover, an open title editor) and its current row.
class SidebarRows : public IdListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The sidebar model makes its rows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        NavigationIdRole,
        TitleRole,
        DetailRole,
        CountRole,
        SelectedRole,
        ExpandedRole,
        LaneRole,
        AgentRole,
        LaneIdRole,
        ShowFolderRole,
        EngineCaseRole,
        FolderRole,
    };

    using IdListModel::IdListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const QList<SidebarRow>& rows() const { return rows_; }
    void update(QList<SidebarRow> rows);
    // The row whose key is `key`; -1 when none.
    Q_INVOKABLE int indexOf(const QString& key) const;

signals:
    void countChanged();

private:
    QList<SidebarRow> rows_;
    // Where each key stands in `rows_`.
    QHash<QString, qsizetype> positions_;
};
