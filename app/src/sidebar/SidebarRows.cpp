/*
 * Feeds the sidebar list its cells and turns a freshly built list into small model changes.
 * update() stores the new rows with a key-to-position hash, has the base class's reshape() bring
 * ids() to the new key order, then reports the kept rows whose content differs. data() goes from
 * index to key to row, so it finds the right row even while ids() and rows_ are in different
 * orders.
 */
#include "sidebar/SidebarRows.h"

#include "lanes/Lane.h"

QVariant SidebarRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    // While a rebuild reshapes the list, a row stands for the key it holds at that moment.
    const auto position = positions_.constFind(ids()[index.row()]);
    // A key that is on its way out can still be in ids() after its row has gone from rows_; it
    // then reads as an empty value.
    if (position == positions_.constEnd()) return {};
    const SidebarRow& row = rows_[*position];
    switch (role) {
        case KindRole: return row.kind;
        case KeyRole: return row.key;
        case NavigationIdRole: return row.navigationId;
        case TitleRole: return row.title;
        case DetailRole: return row.detail;
        case CountRole: return row.count;
        case SelectedRole: return row.selected;
        case ExpandedRole: return row.expanded;
        case LaneRole: return QVariant::fromValue(row.lane.data());
        case AgentRole: return row.agent;
        case LaneIdRole: return row.laneId;
        case ShowFolderRole: return row.showFolder;
        case EngineCaseRole: return row.engineCase;
        case FolderRole: return row.folder;
        default: return {};
    }
}

QHash<int, QByteArray> SidebarRows::roleNames() const {
    return {{KindRole, "kind"},
            {KeyRole, "key"},
            {NavigationIdRole, "navigationId"},
            {TitleRole, "title"},
            {DetailRole, "detail"},
            {CountRole, "count"},
            {SelectedRole, "selected"},
            {ExpandedRole, "expanded"},
            {LaneRole, "lane"},
            {AgentRole, "agent"},
            {LaneIdRole, "laneId"},
            {ShowFolderRole, "showFolder"},
            {EngineCaseRole, "engineCase"},
            {FolderRole, "folder"}};
}

// Keys must be unique: with a duplicate, the hash would keep only the later position.
void SidebarRows::update(QList<SidebarRow> rows) {
    const QList<SidebarRow> previous = std::exchange(rows_, std::move(rows));
    QHash<QString, qsizetype> previousPositions = std::exchange(positions_, {});
    QStringList keys;
    for (qsizetype index = 0; index < rows_.size(); ++index) {
        keys << rows_[index].key;
        positions_.insert(rows_[index].key, index);
    }
    reshape(keys);
    // This waits until reshape() is done, because the indexes sent here count in the new order.
    // Keys that were not there before are skipped. Going from a, b to b, c, only b is compared, at
    // old position 1 and new position 0.
    for (qsizetype index = 0; index < rows_.size(); ++index) {
        const auto before = previousPositions.constFind(rows_[index].key);
        if (before != previousPositions.constEnd() && previous[*before] != rows_[index])
            emit dataChanged(this->index(int(index)), this->index(int(index)));
    }
    if (rows_.size() != previous.size()) emit countChanged();
}

int SidebarRows::indexOf(const QString& key) const { return int(positions_.value(key, -1)); }
