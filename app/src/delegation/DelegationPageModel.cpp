/*
 * Keeps a list of delegation ids in display order and edits it row by row as the store's records
 * change. A store signal runs follow(), which compares the records with the ids and sort keys kept
 * from its last run, then leaves the rows alone, moves one row with place(), or hands the whole
 * wanted order to arrange(). Rows whose record is gone must leave before arrange() runs, because
 * it ranks each row by its place in the wanted list. The kept ids, index and keys must match the
 * store when follow() ends, since the next comparison rests on them.
 */
#include "delegation/DelegationPageModel.h"

#include <QSet>
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "delegation/DelegationStore.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/LaneStore.h"

DelegationPageModel::DelegationPageModel(QObject* parent) : QAbstractListModel(parent) {}

DelegationPageModel::~DelegationPageModel() = default;

// The old connection is dropped first so that the previous store no longer drives the rows.
// follow() runs before inputsChanged, so a handler of that signal already finds the new store's
// rows; a null store counts as an empty list.
void DelegationPageModel::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    if (watch_) disconnect(watch_);
    delegations_ = delegations;
    if (delegations_)
        watch_ = connect(delegations_, &DelegationStore::delegationsChanged, this, &DelegationPageModel::follow);
    follow();
    emit inputsChanged();
}

void DelegationPageModel::setStore(LaneStore* store) {
    store_ = store;
    emit inputsChanged();
}

int DelegationPageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(order_.size()); }

QVariant DelegationPageModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        role != DelegationIdRole)
        return {};
    // The value is the id, which stays with its row, so a record that changes in place needs no
    // dataChanged; recordsChanged announces it instead.
    return order_[index.row()];
}

QHash<int, QByteArray> DelegationPageModel::roleNames() const { return {{DelegationIdRole, "delegationId"}}; }

namespace {

// The page's order: active first, then newer first; `sorted` keeps the stored order of equal keys.
bool goesBefore(const Delegation& left, const Delegation& right) {
    if (left.status.active() != right.status.active()) return left.status.active();
    return left.createdAt > right.createdAt;
}

}  // namespace

QStringList DelegationPageModel::sorted(const QList<Delegation>& delegations) {
    // Positions are sorted rather than records, so no Delegation is copied. With stored records 0
    // (finished, 10:00), 1 (active, 9:00) and 2 (active, 9:30) the positions end as 2, 1, 0.
    std::vector<qsizetype> positions(size_t(delegations.size()));
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(),
                     [&](qsizetype a, qsizetype b) { return goesBefore(delegations[a], delegations[b]); });
    QStringList ids;
    ids.reserve(delegations.size());
    for (const qsizetype position : positions) ids.append(delegations[position].id);
    return ids;
}

QString DelegationPageModel::subtitle(qsizetype running, qsizetype ready) {
    if (running == 0 && ready == 0)
        return QStringLiteral("The brief is the contract, verification is the app's, the merge is yours");
    if (ready == 0) return QString::number(running) + QStringLiteral(" running");
    if (running == 0) return QString::number(ready) + QStringLiteral(" ready for you");
    return QString::number(running) + QStringLiteral(" running, ") + QString::number(ready) +
           QStringLiteral(" ready for you");
}

const Delegation* DelegationPageModel::record(const QString& id) const {
    if (!delegations_) return nullptr;
    // index_ dates from the last follow(), and the store may have changed since. The position is
    // therefore only a hint: it must still be in range and hold the same id, otherwise the answer
    // is null.
    const qsizetype position = index_.value(id, -1);
    const QList<Delegation>& all = delegations_->delegations();
    return position >= 0 && position < all.size() && all[position].id == id ? &all[position] : nullptr;
}

void DelegationPageModel::setCardState(const QString& id, const DelegationCardState& state) {
    // An id with no kept state gets a default one here, the same value cardState() returns for it,
    // so setting a default state on a new id emits nothing.
    DelegationCardState& kept = states_[id];
    if (kept == state) return;
    kept = state;
    emit cardStateChanged(id);
}

void DelegationPageModel::follow() {
    const QList<Delegation> none;
    const QList<Delegation>& all = delegations_ ? delegations_->delegations() : none;
    const qsizetype countBefore = order_.size();
    // keys_ runs parallel to storedIds_, so the keys can be compared by position only while the
    // ids and their order are unchanged.
    bool samePositions = storedIds_.size() == all.size();
    for (qsizetype position = 0; samePositions && position < all.size(); ++position)
        samePositions = all[position].id == storedIds_[position];
    if (samePositions) {
        // Records changed in place: only a row whose sort key changed can move.
        std::optional<qsizetype> changed;
        bool several = false;
        for (qsizetype position = 0; position < all.size(); ++position) {
            if (SortKey::of(all[position]) == keys_[size_t(position)]) continue;
            several = changed.has_value();
            changed = position;
            if (several) break;
        }
        // place() needs all other rows to be in order already, which holds for one changed key but
        // not for two.
        if (several)
            arrange(sorted(all));
        else if (changed)
            place(all[*changed].id);
    } else {
        storedIds_.clear();
        index_.clear();
        index_.reserve(all.size());
        for (qsizetype position = 0; position < all.size(); ++position) {
            storedIds_.append(all[position].id);
            index_.insert(all[position].id, position);
        }
        // Rows whose delegation is gone leave; their cards' view state goes with them.
        for (qsizetype row = order_.size() - 1; row >= 0; --row) {
            // Rows are visited from the last to the first, so a removal does not shift the ones
            // still to be checked.
            if (index_.contains(order_[row])) continue;
            beginRemoveRows({}, int(row), int(row));
            states_.remove(order_[row]);
            order_.removeAt(row);
            endRemoveRows();
        }
        arrange(sorted(all));
    }
    keys_.clear();
    keys_.reserve(size_t(all.size()));
    qsizetype running = 0;
    qsizetype ready = 0;
    for (const Delegation& delegation : all) {
        keys_.push_back(SortKey::of(delegation));
        if (delegation.status.active()) ++running;
        if (delegation.status.kind == Delegation::Status::ready) ++ready;
    }
    const QString header = subtitle(running, ready);
    // The count is compared too: a merged delegation that leaves the store changes it while the
    // subtitle stays the same.
    const bool headerMoved = header != subtitle_ || countBefore != order_.size();
    subtitle_ = header;
    emit recordsChanged();
    if (headerMoved) emit headerChanged();
}

// Moves one row to its place among the others, which are in order.
void DelegationPageModel::place(const QString& id) {
    const QList<Delegation>& all = delegations_->delegations();
    const qsizetype from = order_.indexOf(id);
    const qsizetype position = index_.value(id);
    const auto before = [&](const QString& other) {
        const qsizetype otherPosition = index_.value(other);
        if (goesBefore(all[otherPosition], all[position])) return true;
        return !goesBefore(all[position], all[otherPosition]) && otherPosition < position;
    };
    // The number of other rows that go before it is its new row.
    qsizetype low = 0;
    // The search covers the other rows only, so it has one place fewer than order_, and a middle
    // at or past `from` reads one row further on.
    qsizetype high = order_.size() - 1;
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (before(order_[middle < from ? middle : middle + 1]))
            low = middle + 1;
        else
            high = middle;
    }
    if (low == from) return;
    // Qt counts the destination before the row is taken out, QList::move after. Moving row 0 to
    // the end of four rows gives low = 3, so Qt is told 4 and the list 3.
    beginMoveRows({}, int(from), int(from), {}, int(low > from ? low + 1 : low));
    order_.move(from, low);
    endMoveRows();
}

// The longest run of rows already in the wanted order (not necessarily next to each other)
// stays put; every other row moves, and every new id is inserted, right after the id it
// follows in `wanted`. So one delegation changing group is one move, whichever way it goes.
void DelegationPageModel::arrange(const QStringList& wanted) {
    if (order_.isEmpty()) {
        if (wanted.isEmpty()) return;
        beginInsertRows({}, 0, int(wanted.size() - 1));
        order_ = wanted;
        endInsertRows();
        return;
    }
    QHash<QString, qsizetype> rank;
    rank.reserve(wanted.size());
    for (qsizetype i = 0; i < wanted.size(); ++i) rank.insert(wanted[i], i);
    std::vector<qsizetype> ranks;
    ranks.reserve(size_t(order_.size()));
    // Each id must be in `wanted`; a missing one would get rank 0 and pass for the first.
    for (const QString& id : std::as_const(order_)) ranks.push_back(rank.value(id));
    // Longest increasing run of ranks over the rows: `tails[k]` ends the best run of length k + 1.
    std::vector<qsizetype> tails;
    std::vector<qsizetype> previous(ranks.size(), -1);
    // For rows B C D A and wanted A B C D the ranks are 1 2 3 0. Rows 0, 1 and 2 build a run of
    // three; row 3 replaces only the end of the run of length one, and the links in `previous`
    // still lead from D back to B. So B, C and D stay and A makes the single move.
    for (size_t row = 0; row < ranks.size(); ++row) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), ranks[row],
                                         [&](qsizetype tail, qsizetype value) { return ranks[size_t(tail)] < value; });
        if (at != tails.begin()) previous[row] = *(at - 1);
        if (at == tails.end())
            tails.push_back(qsizetype(row));
        else
            *at = qsizetype(row);
    }
    QSet<QString> staying;
    for (qsizetype row = tails.empty() ? -1 : tails.back(); row >= 0; row = previous[size_t(row)])
        staying.insert(order_[row]);

    for (qsizetype k = 0; k < wanted.size(); ++k) {
        if (staying.contains(wanted[k])) continue;
        // Working from the front, wanted[k - 1] is already in order_ and in its place relative to
        // the earlier ids, so its row gives the target.
        const qsizetype to = k == 0 ? 0 : order_.indexOf(wanted[k - 1]) + 1;
        const qsizetype from = order_.indexOf(wanted[k]);
        if (from < 0) {
            beginInsertRows({}, int(to), int(to));
            order_.insert(to, wanted[k]);
            endInsertRows();
            continue;
        }
        if (from == to) continue;
        beginMoveRows({}, int(from), int(from), {}, int(to));
        // Taking out a row above the target shifts the target up by one.
        order_.move(from, from < to ? to - 1 : to);
        endMoveRows();
    }
}

void DelegationPageModel::shown() {
    if (!delegations_) return;
    // readyUnseen() returns its own list, so marking records seen does not disturb the loop.
    for (const Delegation& delegation : delegations_->readyUnseen()) delegations_->markSeen(delegation.id);
}

void DelegationPageModel::delegate() const {
    // Without a store or a focused lane the command is still posted, with an empty QVariant.
    const std::optional<QString> focused = store_ ? store_->focusedLaneId() : std::nullopt;
    CommandBus::shared().post(QLatin1String(CommandBus::delegate), focused ? QVariant(*focused) : QVariant());
}

void DelegationPageModel::backToWork() const {
    if (settings_) settings_->setProperty("showDelegations", false);
}
