#include "delegation/DelegationPageModel.h"

#include <algorithm>
#include <numeric>

#include "delegation/DelegationStore.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/LaneStore.h"

DelegationPageModel::DelegationPageModel(QObject* parent) : QAbstractListModel(parent) {}

DelegationPageModel::~DelegationPageModel() = default;

void DelegationPageModel::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    if (watch_) disconnect(watch_);
    delegations_ = delegations;
    if (delegations_) watch_ = connect(delegations_, &DelegationStore::delegationsChanged, this, &DelegationPageModel::follow);
    follow();
    emit inputsChanged();
}

void DelegationPageModel::setStore(LaneStore* store) {
    store_ = store;
    emit inputsChanged();
}

int DelegationPageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(order_.size()); }

QVariant DelegationPageModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != DelegationIdRole)
        return {};
    return order_[index.row()];
}

QHash<int, QByteArray> DelegationPageModel::roleNames() const { return {{DelegationIdRole, "delegationId"}}; }

QStringList DelegationPageModel::sorted(const QList<Delegation>& delegations) {
    std::vector<qsizetype> positions(size_t(delegations.size()));
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) {
        const Delegation& left = delegations[a];
        const Delegation& right = delegations[b];
        if (left.status.active() != right.status.active()) return left.status.active();
        return left.createdAt > right.createdAt;
    });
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

QString DelegationPageModel::subtitle() const {
    if (!delegations_) return subtitle(0, 0);
    qsizetype running = 0;
    qsizetype ready = 0;
    for (const Delegation& delegation : delegations_->delegations()) {
        if (delegation.status.active()) ++running;
        if (delegation.status.kind == Delegation::Status::ready) ++ready;
    }
    return subtitle(running, ready);
}

const Delegation* DelegationPageModel::record(const QString& id) const {
    if (!delegations_) return nullptr;
    const qsizetype position = index_.value(id, -1);
    const QList<Delegation>& all = delegations_->delegations();
    return position >= 0 && position < all.size() && all[position].id == id ? &all[position] : nullptr;
}

void DelegationPageModel::setCardState(const QString& id, const DelegationCardState& state) {
    DelegationCardState& kept = states_[id];
    if (kept == state) return;
    kept = state;
    emit cardStateChanged(id);
}

void DelegationPageModel::follow() {
    const QList<Delegation> none;
    const QList<Delegation>& all = delegations_ ? delegations_->delegations() : none;
    index_.clear();
    index_.reserve(all.size());
    for (qsizetype position = 0; position < all.size(); ++position) index_.insert(all[position].id, position);
    const QStringList wanted = sorted(all);

    // Rows whose delegation is gone leave; their cards' view state goes with them.
    for (qsizetype row = order_.size() - 1; row >= 0; --row) {
        if (index_.contains(order_[row])) continue;
        beginRemoveRows({}, int(row), int(row));
        states_.remove(order_[row]);
        order_.removeAt(row);
        endRemoveRows();
    }
    // Then each wanted id is moved up to its place or inserted there.
    for (qsizetype target = 0; target < wanted.size(); ++target) {
        if (target < order_.size() && order_[target] == wanted[target]) continue;
        const qsizetype from = order_.indexOf(wanted[target], target);
        if (from < 0) {
            beginInsertRows({}, int(target), int(target));
            order_.insert(target, wanted[target]);
            endInsertRows();
            continue;
        }
        beginMoveRows({}, int(from), int(from), {}, int(target));
        order_.move(from, target);
        endMoveRows();
    }
    emit recordsChanged();
}

void DelegationPageModel::shown() {
    if (!delegations_) return;
    for (const Delegation& delegation : delegations_->readyUnseen()) delegations_->markSeen(delegation.id);
}

void DelegationPageModel::delegate() const {
    const std::optional<QString> focused = store_ ? store_->focusedLaneId() : std::nullopt;
    CommandBus::shared().post(QLatin1String(CommandBus::delegate), focused ? QVariant(*focused) : QVariant());
}

void DelegationPageModel::backToWork() const {
    if (settings_) settings_->setProperty("showDelegations", false);
}
