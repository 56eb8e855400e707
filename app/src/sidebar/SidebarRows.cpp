#include "sidebar/SidebarRows.h"

#include "lanes/Lane.h"

int SidebarRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SidebarRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SidebarRow& row = rows_[index.row()];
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
    return {{KindRole, "kind"},         {KeyRole, "key"},           {NavigationIdRole, "navigationId"},
            {TitleRole, "title"},       {DetailRole, "detail"},     {CountRole, "count"},
            {SelectedRole, "selected"}, {ExpandedRole, "expanded"}, {LaneRole, "lane"},
            {AgentRole, "agent"},       {LaneIdRole, "laneId"},     {ShowFolderRole, "showFolder"},
            {EngineCaseRole, "engineCase"}, {FolderRole, "folder"}};
}

// Rows keep their delegates (hover, an open title editor) as long as the list keeps its shape.
void SidebarRows::update(QList<SidebarRow> rows) {
    const auto keys = [](const QList<SidebarRow>& list) {
        QStringList found;
        for (const SidebarRow& row : list) found << row.key;
        return found;
    };
    if (keys(rows) != keys(rows_)) {
        const bool sized = rows.size() != rows_.size();
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        if (sized) emit countChanged();
        return;
    }
    for (qsizetype index = 0; index < rows.size(); ++index) {
        if (rows[index] == rows_[index]) continue;
        rows_[index] = rows[index];
        emit dataChanged(this->index(int(index)), this->index(int(index)));
    }
}

int SidebarRows::indexOf(const QString& key) const {
    for (qsizetype index = 0; index < rows_.size(); ++index)
        if (rows_[index].key == key) return int(index);
    return -1;
}
