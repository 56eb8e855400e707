/*
 * Holds the inbox items by id beside the ordered id list of the base model. setItems() takes a
 * complete new list, works out which surviving rows differ, swaps the data in, lets the base
 * reshape the rows and then reports the differences. data() goes from row to id to item, so row
 * positions are never stored with the items.
 */
#include "inbox/InboxItemModel.h"

#include <QSet>

#include "lanes/Lane.h"

void InboxItemModel::setItems(const QList<InboxItem>& items, const QList<QDateTime>& dates) {
    QStringList ids;
    ids.reserve(items.size());
    QHash<QString, Row> rows;
    rows.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString id = items[i].id();
        ids.append(id);
        // A date list shorter than the items leaves the remaining rows with a null date instead of
        // reading past its end.
        rows.insert(id, Row{items[i], dates.value(i)});
    }
    // Rows that keep their id but whose item or date changed are reported after the reshape.
    QSet<QString> changed;
    // An id without an old row is left out, because inserting its row already announces it.
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        const auto old = rows_.constFind(row.key());
        if (old != rows_.cend() && (!(old->item == row->item) || old->date != row->date)) changed.insert(row.key());
    }
    // The data is swapped before the reshape, so a view that reads a row as it is inserted finds
    // its item. An id that is on its way out is no longer found, and data() answers it with an
    // empty variant.
    rows_ = std::move(rows);
    reshape(ids);
    // Positions are looked up after the reshape because rows may have moved. Going from A, B to B,
    // A, C with a new date for B reports row 0 only.
    for (int row = 0; row < rowCount(); ++row)
        if (changed.contains(this->ids().at(row))) emit dataChanged(index(row), index(row));
}

QVariant InboxItemModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto found = rows_.constFind(ids().at(index.row()));
    if (found == rows_.cend()) return {};
    const InboxItem& item = found->item;
    switch (role) {
        case ItemIdRole: return found.key();
        case KindRole: return InboxItem::kindName(item.kind());
        case SectionRole: return InboxItem::sectionTitle(item.section());
        case IsApprovalRole: return item.isApproval();
        case LaneRole: return QVariant::fromValue(static_cast<QObject*>(item.lane.data()));
        case LaneIdRole: return item.laneId;
        case DateRole: return found->date;
        // Two kinds share this role, so the payload is tried for each in turn; std::get_if gives
        // null when another alternative is held.
        case ApprovalIdRole:
            if (const auto* approval = std::get_if<InboxItem::PendingApproval>(&item.payload))
                return approval->request.id;
            if (const auto* call = std::get_if<InboxItem::PendingConnectorCall>(&item.payload))
                return call->approval.id;
            return QString();
        case SummaryRole: {
            const auto* finished = std::get_if<InboxItem::FinishedChat>(&item.payload);
            return finished ? finished->summary : QString();
        }
        case ExitCodeRole: {
            const auto* exited = std::get_if<InboxItem::ExitedEngine>(&item.payload);
            return exited ? exited->code : 0;
        }
        case RoutineNameRole: {
            const auto* routine = std::get_if<InboxItem::RoutineChat>(&item.payload);
            return routine ? routine->name : QString();
        }
        case DelegationIdRole: {
            const auto* ready = std::get_if<InboxItem::ReadyDelegation>(&item.payload);
            return ready ? ready->delegation.id : QString();
        }
        default: return {};
    }
}

QHash<int, QByteArray> InboxItemModel::roleNames() const {
    return {{ItemIdRole, "itemId"},
            {KindRole, "kind"},
            {SectionRole, "section"},
            {IsApprovalRole, "isApproval"},
            {LaneRole, "lane"},
            {LaneIdRole, "laneId"},
            {DateRole, "date"},
            {ApprovalIdRole, "approvalId"},
            {SummaryRole, "summary"},
            {ExitCodeRole, "exitCode"},
            {RoutineNameRole, "routineName"},
            {DelegationIdRole, "delegationId"}};
}
