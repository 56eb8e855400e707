/*
 * Presents the items of a ThreadState as rows of a flat Qt list model. Nothing is copied: each
 * data() call reads the state's current item and turns its kind, delivery mark or tool call into
 * strings and maps that QML can use. The state, a friend of the model, therefore has to announce
 * its own changes, wrapping insertions in the begin and end calls and reporting edits through
 * rowChanged or rowTextAppended.
 */
#include "chatstate/TranscriptModel.h"

#include <QVariantList>
#include <QVariantMap>

#include "chatstate/OptionalVariant.h"
#include "chatstate/ThreadState.h"

namespace {

QString kindName(ThreadState::Item::Kind kind) {
    switch (kind) {
        case ThreadState::Item::user: return QStringLiteral("user");
        case ThreadState::Item::assistant: return QStringLiteral("assistant");
        case ThreadState::Item::note: return QStringLiteral("note");
        case ThreadState::Item::thought: return QStringLiteral("thought");
        case ThreadState::Item::tool: return QStringLiteral("tool");
    }
    return {};
}

QString deliveryName(const ThreadState& state, const QString& itemId) {
    const auto found = state.delivery().find(itemId);
    // An item without a delivery mark gives an empty name.
    if (found == state.delivery().end()) return {};
    switch (*found) {
        case ThreadState::Delivery::queued: return QStringLiteral("queued");
        case ThreadState::Delivery::sent: return QStringLiteral("sent");
        case ThreadState::Delivery::failed: return QStringLiteral("failed");
    }
    return {};
}

// Flattens a tool call for QML; kind and status go out as the integers of their enums, so views
// depend on those values.
QVariantMap callMap(const ToolCall& call) {
    QVariantList diffs;
    for (const FileDiff& diff : call.diffs)
        diffs.append(QVariantMap{{QStringLiteral("path"), diff.path},
                                 {QStringLiteral("oldText"), optionalText(diff.oldText)},
                                 {QStringLiteral("newText"), diff.newText}});
    return {{QStringLiteral("id"), call.id},
            {QStringLiteral("kind"), int(call.kind)},
            {QStringLiteral("title"), call.title},
            {QStringLiteral("detail"), optionalText(call.detail)},
            {QStringLiteral("status"), int(call.status)},
            {QStringLiteral("diffs"), diffs},
            {QStringLiteral("command"), optionalText(call.command)},
            {QStringLiteral("output"), optionalText(call.output)}};
}

}  // namespace

// The state is also the QObject parent, which ties the model's lifetime to the reference it holds.
TranscriptModel::TranscriptModel(ThreadState& state) : QAbstractListModel(&state), state_(state) {}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(state_.items().size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, foreign and out-of-range indexes before at() is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ThreadState::Item& item = state_.items().at(index.row());
    switch (role) {
        case ItemIdRole: return item.id;
        case KindRole: return kindName(item.kind);
        case Qt::DisplayRole:
        case TextRole: return item.text;
        case DeliveryRole: return deliveryName(state_, item.id);
        case CallRole: return item.kind == ThreadState::Item::tool ? QVariant(callMap(item.call)) : QVariant();
        default: return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const {
    // Replaces the default names, so QML reads the text as "text" and has no "display".
    return {
        {ItemIdRole, "itemId"}, {KindRole, "kind"}, {TextRole, "text"}, {DeliveryRole, "delivery"}, {CallRole, "call"}};
}

void TranscriptModel::rowChanged(int row, const QList<int>& roles) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}

void TranscriptModel::rowTextAppended(int row, qsizetype from) {
    emit textAppended(row, from);
    // Both roles are named because data() answers them with the same text.
    rowChanged(row, {TextRole, Qt::DisplayRole});
}
