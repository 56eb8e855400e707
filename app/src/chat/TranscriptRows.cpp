/*
 * Adapts a ThreadState to a flat Qt list model. build() derives the whole row list from the
 * current state. setState() swaps chats with a model reset and then connects the new chat's
 * signals. After that refresh() compares a fresh build with entries_ and reports only the
 * differences. data() reads entries_ alone, so a change in the chat is not visible through the
 * roles until refresh() has run, while the properties and actions read the state directly.
 */
#include "chat/TranscriptRows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantList>
#include <QVariantMap>

#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "chat/DelegationBlock.h"
#include "chat/MessageRows.h"
#include "chat/ToolRows.h"

using Row = TranscriptBuilder::Row;

namespace {

QString kindName(Row::Kind kind) {
    switch (kind) {
        case Row::user: return QStringLiteral("user");
        case Row::assistant: return QStringLiteral("assistant");
        case Row::note: return QStringLiteral("note");
        case Row::switches: return QStringLiteral("switches");
        case Row::thought: return QStringLiteral("thought");
        case Row::group: return QStringLiteral("group");
    }
    // There is no default case, so a new row kind needs its own line above: reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

QString deliveryName(ThreadState::Delivery delivery) {
    switch (delivery) {
        case ThreadState::Delivery::queued: return QStringLiteral("queued");
        case ThreadState::Delivery::sent: return QStringLiteral("sent");
        case ThreadState::Delivery::failed: return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
}

QVariantList switchEntries(const Row& row) {
    QVariantList entries;
    for (const ThreadState::SwitchHistory::Row& entry : row.entries)
        entries.append(QVariantMap{{QStringLiteral("id"), entry.id},
                                   {QStringLiteral("symbol"), engineSymbol(engineFromBinaryName(entry.engine))},
                                   {QStringLiteral("text"), entry.text()}});
    return entries;
}

// An answer's body: its Markdown, or the Markdown around a delegation block.
QVariantMap body(const QString& text) {
    const std::optional<DelegationBlock::ProtocolBlock> block = DelegationBlock::protocolBlock(text);
    if (!block) return {{QStringLiteral("before"), text}};
    // A side holding only whitespace becomes an empty string: "\n\n" before the block gives an
    // empty "before". Without a block the map has no "after" or "block" key at all.
    QVariantMap parts{{QStringLiteral("before"), block->before.trimmed().isEmpty() ? QString() : block->before},
                      {QStringLiteral("after"), block->after.trimmed().isEmpty() ? QString() : block->after},
                      {QStringLiteral("block"), block->kind}};
    if (block->kind == QLatin1String("qv-delegation-status")) {
        // The title is parsed from the whole answer text, not from the parts split above.
        const std::optional<QString> title = DelegationBlock::statusTitle(text);
        parts.insert(QStringLiteral("status"), title ? QStringLiteral("Status requested \u00B7 ") + *title
                                                     : QStringLiteral("Invalid delegation status request: provide a title"));
    }
    return parts;
}

}  // namespace

TranscriptRows::TranscriptRows(QObject* parent) : QAbstractListModel(parent) {}

void TranscriptRows::setState(ThreadState* state) {
    if (state == state_) return;
    // The former chat's connections go first, otherwise its signals would keep rebuilding rows
    // that now belong to another chat.
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    beginResetModel();
    // state_ must be set before build(), which reads it. Both changes sit between the begin and
    // end calls because the old rows have no relation to the new ones.
    state_ = state;
    entries_ = build();
    endResetModel();
    attach();
    emit stateChanged();
    emit chatChanged();
}

void TranscriptRows::attach() {
    if (!state_) return;
    // Changes that can alter the rows. statusChanged stands in both lists: here it updates the
    // running flag of the group rows, below it announces the chat properties.
    for (auto change : {&ThreadState::itemsChanged, &ThreadState::statusChanged, &ThreadState::deliveryChanged})
        connections_.append(connect(state_, change, this, &TranscriptRows::refresh));
    for (auto change : {&ThreadState::statusChanged, &ThreadState::sendingChanged, &ThreadState::draftChanged,
                        &ThreadState::attachmentsChanged, &ThreadState::turnStartedAtChanged})
        connections_.append(connect(state_, change, this, &TranscriptRows::chatChanged));
}

bool TranscriptRows::running() const {
    return state_ && state_->status().kind == ThreadState::Status::running;
}

QVariant TranscriptRows::turnStartedAt() const {
    return state_ && state_->turnStartedAt() ? QVariant(*state_->turnStartedAt()) : QVariant();
}

bool TranscriptRows::retryAllowed() const { return state_ && MessageRows::canRetry(*state_, true); }

// Blocked while a message is on its way as well as during a turn, since either state can hold
// without the other.
bool TranscriptRows::sendAgainAllowed() const { return state_ && !state_->sending() && !running(); }

QList<TranscriptRows::Entry> TranscriptRows::build() const {
    if (!state_) return {};
    // The search runs from the end and stops at the first hit: for the items user u1, assistant
    // a1, assistant a2, tool t1 it finds a2. Without an answer no row is marked last.
    QString lastAssistant;
    const QList<ThreadState::Item>& items = state_->items();
    for (auto item = items.crbegin(); item != items.crend(); ++item)
        if (item->kind == ThreadState::Item::assistant) {
            lastAssistant = item->id;
            break;
        }
    const bool isRunning = running();
    QList<Entry> built;
    for (Row& row : TranscriptBuilder::rows(*state_)) {
        // The row is moved from here, so everything below reads entry.row and not row.
        Entry entry{std::move(row)};
        // A row without a recorded delivery keeps an empty optional, and both delivery roles then
        // give an empty string.
        if (const auto delivery = state_->delivery().constFind(entry.row.id); delivery != state_->delivery().constEnd())
            entry.delivery = *delivery;
        entry.isLast = entry.row.kind == Row::assistant && entry.row.id == lastAssistant;
        // Only groups draw differently while the turn runs.
        entry.running = entry.row.kind == Row::group && isRunning;
        built.append(std::move(entry));
    }
    return built;
}

// Rows keep their place: the common start is changed in place, and only the rest is
// removed and inserted (while a chat streams, nothing but new rows at the end).
void TranscriptRows::refresh() {
    QList<Entry> fresh = build();
    // Counts the leading rows that are still the same row by id and kind; their content may
    // differ. With old rows u1, a1, g1 and new rows u1, a1, a2, u2 it stops at 2: row 2 is
    // removed, then rows 2 to 3 are inserted.
    qsizetype same = 0;
    const qsizetype shared = std::min(entries_.size(), fresh.size());
    while (same < shared && entries_[same].row.id == fresh[same].row.id && entries_[same].row.kind == fresh[same].row.kind)
        ++same;
    for (qsizetype i = 0; i < same; ++i) {
        if (entries_[i] == fresh[i]) continue;
        entries_[i] = fresh[i];
        // No roles are named, so views read all roles of the row again.
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (same < entries_.size()) {
        // The range is inclusive, hence size minus one. Views must hear of the removal before
        // entries_ shrinks, and it must be finished before the insertion is announced.
        beginRemoveRows({}, int(same), int(entries_.size() - 1));
        entries_.resize(same);
        endRemoveRows();
    }
    if (same < fresh.size()) {
        beginInsertRows({}, int(same), int(fresh.size() - 1));
        // entries_ now holds exactly the common rows, so appending puts the new ones at the
        // announced position.
        entries_.append(fresh.sliced(same));
        endInsertRows();
    }
}

int TranscriptRows::rowCount(const QModelIndex& parent) const {
    // A list has no children, so only the invisible root reports rows.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant TranscriptRows::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range and foreign indexes, which at() below would not tolerate.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Entry& entry = entries_.at(index.row());
    const Row& row = entry.row;
    switch (role) {
        case RowIdRole: return row.id;
        case KindRole: return kindName(row.kind);
        case Qt::DisplayRole:
        case TextRole: return row.text;
        case SecondsRole: return row.seconds ? QVariant(*row.seconds) : QVariant();
        case LiveRole: return row.live;
        case EntriesRole: return row.kind == Row::switches ? switchEntries(row) : QVariantList();
        // The group's view is computed on each read and not stored in the entry.
        case GroupRole: return row.kind == Row::group ? ToolRows::groupView(row.calls, entry.running, {}) : QVariantMap();
        case DeliveryRole: return entry.delivery ? deliveryName(*entry.delivery) : QString();
        case DeliveryTextRole: return entry.delivery ? MessageRows::deliveryText(*entry.delivery) : QString();
        case IsLastRole: return entry.isLast;
        case BodyRole: return row.kind == Row::assistant ? body(row.text) : QVariantMap();
        default: return {};
    }
}

QHash<int, QByteArray> TranscriptRows::roleNames() const {
    // These are the names QML delegates use. The base class's names are not merged in, so
    // Qt::DisplayRole has none here.
    return {{RowIdRole, "rowId"},       {KindRole, "kind"},       {TextRole, "text"},
            {SecondsRole, "seconds"},   {LiveRole, "live"},       {EntriesRole, "entries"},
            {GroupRole, "group"},       {DeliveryRole, "delivery"}, {DeliveryTextRole, "deliveryText"},
            {IsLastRole, "isLast"},     {BodyRole, "body"}};
}

void TranscriptRows::quote(const QString& text) {
    // The present draft is passed along too, so the addition can fit what is already there; the
    // draft itself is kept.
    if (state_) state_->setDraft(state_->draft() + MessageRows::quoteAddition(state_->draft(), text));
}

void TranscriptRows::retry() {
    if (state_) MessageRows::retry(*state_, true);
}

void TranscriptRows::sendAgain(const QString& rowId) {
    // The condition is tested again at the call, because a turn may have begun since the view last
    // read it.
    if (state_ && sendAgainAllowed()) state_->sendAgain(rowId);
}

void TranscriptRows::copy(const QString& text) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
