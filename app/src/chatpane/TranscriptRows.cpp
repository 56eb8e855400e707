/*
 * Presents a chat's items as the rows of a list model, where one row may cover several items, such
 * as a group of tool calls. TranscriptBuilder cuts the items into spans, and entries_ keeps them
 * in item order together with the item range each covers. Changes in the chat lead to replacing
 * single rows or to rebuildFrom, which compares old and new rows so that unchanged ones stay in
 * place. Text streamed into an answer takes a shorter path: grow tells that answer's GrowingText
 * about the addition without a dataChanged. Tool groups and answers have long-lived helper
 * objects, made when a view first asks for them.
 */
#include "chatpane/TranscriptRows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "chatstate/DelegationBlock.h"
#include "chatstate/EngineNotice.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "transcript/MessageRows.h"
#include "transcript/QuestionNote.h"
#include "transcript/ToolRows.h"

using Row = TranscriptBuilder::Row;

namespace {

// These strings are what views compare the "kind" role with, so renaming one changes the interface
// to them.
QString kindName(Row::Kind kind) {
    switch (kind) {
        case Row::user: return QStringLiteral("user");
        case Row::assistant: return QStringLiteral("assistant");
        case Row::note: return QStringLiteral("note");
        case Row::switches: return QStringLiteral("switches");
        case Row::thought: return QStringLiteral("thought");
        case Row::group: return QStringLiteral("group");
    }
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
    // Text without a block yields the single key "before"; a view has to cope with "after" and
    // "block" being absent.
    const std::optional<DelegationBlock::ProtocolBlock> block = DelegationBlock::protocolBlock(text);
    if (!block) return {{QStringLiteral("before"), text}};
    // Parts made of nothing but whitespace become empty, so a view can test for emptiness alone;
    // other parts keep their spacing.
    QVariantMap parts{{QStringLiteral("before"), block->before.trimmed().isEmpty() ? QString() : block->before},
                      {QStringLiteral("after"), block->after.trimmed().isEmpty() ? QString() : block->after},
                      {QStringLiteral("block"), block->kind}};
    if (block->kind == QLatin1String("qv-delegation-status")) {
        const std::optional<QString> title = DelegationBlock::statusTitle(text);
        parts.insert(QStringLiteral("status"),
                     title ? QStringLiteral("Status requested \u00B7 ") + *title
                           : QStringLiteral("Invalid delegation status request: provide a title"));
    }
    return parts;
}

// Searches from the end and returns an empty string for a chat without answers, which the callers
// treat as "no last answer".
QString lastAnswerId(const ThreadState& state) {
    const QList<ThreadState::Item>& items = state.items();
    for (auto item = items.crbegin(); item != items.crend(); ++item)
        if (item->kind == ThreadState::Item::assistant) return item->id;
    return {};
}

}  // namespace

TranscriptRows::TranscriptRows(QObject* parent) : QAbstractListModel(parent) {}

// The order matters: the old chat is disconnected before anything is dropped, the new rows are
// built inside the model reset, and the new chat is connected by attach after it. Signals that
// loading the history sends at once are therefore not handled on half-built rows.
void TranscriptRows::setState(ThreadState* state) {
    if (state == state_) return;
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    beginResetModel();
    state_ = state;
    outputs_.clear();
    // Views may still hold these objects while the reset runs, so they are deleted later from the
    // event loop.
    for (ToolGroupCalls* calls : std::as_const(groupCalls_)) calls->deleteLater();
    groupCalls_.clear();
    for (GrowingText* answer : std::as_const(answers_)) answer->deleteLater();
    answers_.clear();
    followed_ = {};
    // Must be set before entriesOf runs, because entry() compares against it to mark the last
    // answer.
    lastAnswer_ = state_ ? lastAnswerId(*state_) : QString();
    // A restored chat's stored history is read once it is first shown.
    if (state_) state_->loadHistory();
    switches_ = state_ ? state_->switchHistory().rows.size() : 0;
    questions_ = state_ ? state_->askNotes() : QMap<QString, AskNote>();
    entries_ = state_ ? entriesOf(0, state_->items().size()) : QList<Entry>();
    endResetModel();
    attach();
    emit stateChanged();
    emit chatChanged();
}

void TranscriptRows::attach() {
    if (!state_) return;
    const TranscriptModel* items = state_->transcript();
    connections_.append(connect(items, &QAbstractItemModel::rowsInserted, this,
                                [this](const QModelIndex&, int first, int) { itemsInserted(first); }));
    // The appended range is just noted here; the dataChanged that follows for the same item makes
    // use of it.
    connections_.append(connect(items, &TranscriptModel::textAppended, this, &TranscriptRows::textAppended));
    connections_.append(connect(items, &QAbstractItemModel::dataChanged, this,
                                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                                    itemsChanged(from.row(), to.row(), roles);
                                }));
    // A chat never removes items; a takeover replaces them all and assigns the rest of the
    // chat (thought times among it) after them, so the rows are compared again once it is done.
    for (const Qt::ConnectionType when : {Qt::DirectConnection, Qt::QueuedConnection}) {
        // The direct call brings the rows in line with the items at once, so no entry keeps a
        // range of items that are gone. The queued call does the second comparison after control
        // returns to the event loop.
        connections_.append(connect(items, &QAbstractItemModel::rowsRemoved, this, [this] { rebuildFrom(0); }, when));
        connections_.append(connect(items, &QAbstractItemModel::modelReset, this, [this] { rebuildFrom(0); }, when));
    }
    // Connected before chatChanged below. Qt runs slots in the order of connection, so the rows
    // already fit the new status when chatChanged is emitted.
    connections_.append(connect(state_, &ThreadState::statusChanged, this, &TranscriptRows::statusChanged));
    connections_.append(connect(state_, &ThreadState::askNotesChanged, this, &TranscriptRows::questionsChanged));
    for (auto change : {&ThreadState::statusChanged, &ThreadState::sendingChanged, &ThreadState::draftChanged,
                        &ThreadState::attachmentsChanged, &ThreadState::turnStartedAtChanged})
        connections_.append(connect(state_, change, this, &TranscriptRows::chatChanged));
    connections_.append(
        connect(&EngineNotice::of(*state_), &EngineNotice::changed, this, &TranscriptRows::chatChanged));
}

bool TranscriptRows::running() const { return state_ && state_->status().kind == ThreadState::Status::running; }

QString TranscriptRows::engineNotice() const {
    const EngineNotice* notice = state_ ? EngineNotice::find(*state_) : nullptr;
    return notice ? notice->text() : QString();
}

QVariant TranscriptRows::turnStartedAt() const {
    // An invalid QVariant reaches QML as undefined, which stands for no turn start.
    return state_ && state_->turnStartedAt() ? QVariant(*state_->turnStartedAt()) : QVariant();
}

bool TranscriptRows::retryAllowed() const { return state_ && MessageRows::canRetry(*state_, true); }

bool TranscriptRows::sendAgainAllowed() const { return state_ && !state_->sending() && !running(); }

QVariantMap TranscriptRows::connectors() const {
    QVariantMap names;
    for (auto name = connectors_.cbegin(); name != connectors_.cend(); ++name) names.insert(name.key(), name.value());
    return names;
}

void TranscriptRows::setConnectors(const QVariantMap& connectors) {
    ToolPresentation::Connectors names;
    for (auto name = connectors.cbegin(); name != connectors.cend(); ++name)
        names.insert(name.key(), name.value().toString());
    // Setting an equal map stops here and spares the refresh of every open group.
    if (names == connectors_) return;
    connectors_ = std::move(names);
    // Only the rows of connector tools' calls change their words.
    for (ToolGroupCalls* calls : std::as_const(groupCalls_)) calls->refresh(callView());
    emit connectorsChanged();
}

void TranscriptRows::setLaneStore(LaneStore* store) {
    if (store == laneStore_) return;
    laneStore_ = store;
    emit laneStoreChanged();
}

void TranscriptRows::setTurnCache(TranscriptTurnCache* cache) {
    if (cache == turnCache_) return;
    for (const QMetaObject::Connection& connection : cacheConnections_) disconnect(connection);
    cacheConnections_.clear();
    turnCache_ = cache;
    if (cache)
        cacheConnections_ = {
            connect(cache, &TranscriptTurnCache::cardsChanged, this,
                    [this](const QStringList& ids) { answersChanged(ids, CardRole); }),
            connect(cache, &TranscriptTurnCache::timestampsChanged, this,
                    [this](const QStringList& ids) { answersChanged(ids, TimestampRole); }),
        };
    // Another cache may hold different cards and times for the answers already shown, so the two
    // roles are announced for the full list.
    if (!entries_.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {CardRole, TimestampRole});
    emit turnCacheChanged();
}

// Walks up from the newest row and stops once the ids are used up, so a change to the latest
// answer touches few rows. The set makes a repeated id count once, and checking the kind first
// keeps other rows from using up an id.
void TranscriptRows::answersChanged(const QStringList& ids, int role) {
    QSet<QString> left(ids.cbegin(), ids.cend());
    for (qsizetype i = entries_.size() - 1; i >= 0 && !left.isEmpty(); --i)
        if (entries_[i].row.kind == Row::assistant && left.remove(entries_[i].row.id))
            emit dataChanged(index(int(i)), index(int(i)), {role});
}

// Adds to a built span what depends on the chat as a whole: delivery, the last-answer mark and
// whether a group is live. It reads state_, lastAnswer_ and the running status, so those must be
// current before the call.
TranscriptRows::Entry TranscriptRows::entry(TranscriptBuilder::Span span) const {
    Entry made;
    made.row = std::move(span.row);
    made.first = span.first;
    made.end = span.end;
    if (const auto delivery = state_->delivery().constFind(made.row.id); delivery != state_->delivery().constEnd())
        made.delivery = *delivery;
    made.isLast = made.row.kind == Row::assistant && made.row.id == lastAnswer_;
    made.live = made.row.kind == Row::group && ToolRows::live(made.row.calls, running());
    return made;
}

// `end` is exclusive: a span over item 4 alone has first 4 and end 5.
QList<TranscriptRows::Entry> TranscriptRows::entriesOf(qsizetype first, qsizetype end) const {
    QList<Entry> made;
    for (TranscriptBuilder::Span& span : TranscriptBuilder::spans(*state_, first, end))
        made.append(entry(std::move(span)));
    return made;
}

// Finds the first row that starts after the item and steps one back. With rows starting at items
// 0, 1 and 4, item 3 gives row 1. An item without a row of its own lands on the row before it. The
// search relies on entries_ being sorted by `first`; an empty list gives 0, which is then not a
// valid row.
qsizetype TranscriptRows::rowOf(qsizetype item) const {
    const auto after = std::upper_bound(entries_.cbegin(), entries_.cend(), item,
                                        [](qsizetype at, const Entry& entry) { return at < entry.first; });
    return std::max<qsizetype>(0, after - entries_.cbegin() - 1);
}

// The entry is stored even when it looks the same, since its item range or calls may have changed.
// The calls model is brought up to date before dataChanged, so a view that reads the group in
// response finds it current.
void TranscriptRows::replace(qsizetype row, Entry entry) {
    const bool changed = !entries_[row].looksLike(entry);
    entries_[row] = std::move(entry);
    updateCalls(entries_[row]);
    if (!changed) return;
    emit dataChanged(index(int(row)), index(int(row)));
    if (GrowingText* answer = answers_.value(entries_[row].row.id)) answer->change();
}

// The running status is fixed when the view is made, so updates pass a fresh one. Connectors and
// outputs are looked up when it is called.
ToolGroupCalls::View TranscriptRows::callView() const {
    return [this, isRunning = running()](const ToolCall& call) {
        return ToolRows::callView(call, isRunning, connectors_, outputs_);
    };
}

// Runs from data(), which is const, hence the cast to make this model the parent. The object is
// made on first request and then kept under the row's id, so a view can hold on to it while calls
// change inside it.
ToolGroupCalls* TranscriptRows::callsOf(const Entry& entry) const {
    ToolGroupCalls*& calls = groupCalls_[entry.row.id];
    if (!calls) {
        calls = new ToolGroupCalls(const_cast<TranscriptRows*>(this));
        // Keeps the QML garbage collector from deleting an object that groupCalls_ still points
        // to.
        QQmlEngine::setObjectOwnership(calls, QQmlEngine::CppOwnership);
        calls->update(entry.row.calls, running(), callView());
    }
    return calls;
}

GrowingText* TranscriptRows::answerOf(const Entry& entry) const {
    GrowingText*& answer = answers_[entry.row.id];
    if (!answer) {
        answer = new GrowingText(
            [this, id = entry.row.id] {
                // Looked up by id at each read, because the item's position can shift. Searching
                // from the end finds a recent answer quickly, and a missing chat or item reads as
                // empty text.
                const QList<ThreadState::Item>& items = state_ ? state_->items() : QList<ThreadState::Item>();
                for (auto item = items.crbegin(); item != items.crend(); ++item)
                    if (item->id == id) return item->text;
                return QString();
            },
            const_cast<TranscriptRows*>(this));
        QQmlEngine::setObjectOwnership(answer, QQmlEngine::CppOwnership);
    }
    return answer;
}

// An answer's text comes from the item itself: grow leaves the copy in the row as it was when the
// row was built. The id check guards against a range that no longer fits the items and falls back
// to that copy.
QString TranscriptRows::textOf(const Entry& entry) const {
    const QList<ThreadState::Item>& items = state_->items();
    const bool answer =
        entry.row.kind == Row::assistant && entry.first < items.size() && items[entry.first].id == entry.row.id;
    return answer ? items[entry.first].text : entry.row.text;
}

// Returns true when the growth is fully handled, and false when the caller must rebuild the row.
// The short path needs an answer row of exactly one item with no delegation mark in its text,
// since a mark can split the body into parts.
bool TranscriptRows::grow(qsizetype row, qsizetype from) {
    const Entry& shown = entries_[row];
    if (shown.row.kind != Row::assistant || shown.end != shown.first + 1) return false;
    const QString& text = state_->items().at(shown.first).text;
    // The search progress belongs to one answer; growth in another starts again from the beginning
    // of its text.
    if (followed_.id != shown.row.id) followed_ = {shown.row.id, 0, false};
    // Only the addition is searched, with the end of the text before it that may begin the mark.
    if (!followed_.marked)
        followed_.marked =
            text.indexOf(DelegationBlock::mark,
                         std::max<qsizetype>(0, followed_.searched - DelegationBlock::mark.size() + 1)) >= 0;
    // The next search resumes just early enough to catch a mark split between two additions. Were
    // the mark 10 characters long and 100 characters searched, it would start at 91, the first
    // place where a mark could reach into new text.
    followed_.searched = text.size();
    if (followed_.marked) return false;
    if (GrowingText* answer = answers_.value(shown.row.id)) answer->grew(from);
    return true;
}

// Updates a calls model that a view has already asked for and creates none; callsOf fills a new
// one when needed.
void TranscriptRows::updateCalls(const Entry& entry) {
    if (entry.row.kind != Row::group) return;
    if (ToolGroupCalls* calls = groupCalls_.value(entry.row.id)) calls->update(entry.row.calls, running(), callView());
}

// Rebuilds the rows from `row` to the end and applies the smallest run of removals and insertions
// between the matching rows at both ends. With old rows A B C D and fresh rows A B X D, head is 2
// and tail is 1, so C is removed and X inserted at 2. Rows that match keep their place, and with
// it their delegates and scroll position.
void TranscriptRows::rebuildFrom(qsizetype row) {
    if (!state_) return;
    // A row past the end is allowed and means that just the items after the last row are built.
    row = std::min(row, entries_.size());
    switches_ = state_->switchHistory().rows.size();
    // Updated before the fresh entries are built, which read it; the old id is kept for markLast
    // at the end.
    const QString previous = std::exchange(lastAnswer_, lastAnswerId(*state_));
    const qsizetype firstItem = row < entries_.size() ? entries_[row].first : row > 0 ? entries_.last().end : 0;
    QList<Entry> fresh = entriesOf(firstItem, state_->items().size());
    // Matching by id and kind says that it is the same row, not that its content is equal; replace
    // deals with the content.
    auto same = [](const Entry& a, const Entry& b) { return a.row.id == b.row.id && a.row.kind == b.row.kind; };
    qsizetype head = 0;
    // The tail may use only what the head left over, so that no row is matched twice when one list
    // is much shorter.
    const qsizetype shared = std::min(entries_.size() - row, fresh.size());
    while (head < shared && same(entries_[row + head], fresh[head])) ++head;
    qsizetype tail = 0;
    while (tail < shared - head && same(entries_[entries_.size() - 1 - tail], fresh[fresh.size() - 1 - tail])) ++tail;
    for (qsizetype i = 0; i < head; ++i) replace(row + i, std::move(fresh[i]));
    // Counted from the end, and so done before the removal below while entries_ still has its old
    // length.
    for (qsizetype i = 1; i <= tail; ++i) replace(entries_.size() - i, std::move(fresh[fresh.size() - i]));
    const qsizetype from = row + head;
    const qsizetype removed = entries_.size() - row - head - tail;
    // A group removed here and inserted again keeps its calls model.
    QHash<QString, ToolGroupCalls*> removedCalls;
    if (removed > 0) {
        for (qsizetype i = from; i < from + removed; ++i) {
            // Taken out while the entries still exist, as their ids are the keys.
            if (ToolGroupCalls* calls = groupCalls_.take(entries_[i].row.id))
                removedCalls.insert(entries_[i].row.id, calls);
            // An answer inserted again is a new row, whose views read its text anew.
            if (GrowingText* answer = answers_.take(entries_[i].row.id)) answer->deleteLater();
        }
        // Row signals must enclose the change to entries_, because views read the count and data
        // between and right after them.
        beginRemoveRows({}, int(from), int(from + removed - 1));
        entries_.remove(from, removed);
        endRemoveRows();
    }
    const qsizetype inserted = fresh.size() - head - tail;
    if (inserted > 0) {
        // The saved models go back before the insertion is announced: a new delegate may ask for
        // its group at once, and callsOf would otherwise make a second model.
        for (qsizetype i = head; i < head + inserted && !removedCalls.isEmpty(); ++i)
            if (ToolGroupCalls* calls = removedCalls.take(fresh[i].row.id); calls && fresh[i].row.kind == Row::group)
                groupCalls_.insert(fresh[i].row.id, calls);
        beginInsertRows({}, int(from), int(from + inserted - 1));
        for (qsizetype i = 0; i < inserted; ++i) entries_.insert(from + i, std::move(fresh[head + i]));
        endInsertRows();
        // A model put back still holds the calls from before the removal.
        for (qsizetype i = from; i < from + inserted; ++i) updateCalls(entries_[i]);
    }
    for (ToolGroupCalls* calls : std::as_const(removedCalls)) calls->deleteLater();
    markLast(previous);
}

// Items inserted at 5 rebuild from the row that holds item 4, through to the end.
void TranscriptRows::itemsInserted(int first) {
    // The row before may take the new items in (a group grows, a thought stops being live).
    rebuildFrom(entries_.isEmpty() || first == 0 ? 0 : rowOf(first - 1));
}

void TranscriptRows::textAppended(int item, qsizetype from) { appended_ = {item, from}; }

void TranscriptRows::itemsChanged(int first, int last, const QList<int>& roles) {
    if (!state_) return;
    // Taken and cleared in one step, so a noted addition serves this change and cannot be mistaken
    // for part of a later one.
    const Appended appended = std::exchange(appended_, {});
    // A different number of engine switches may affect rows outside the changed range, so the full
    // list is compared again.
    if (state_->switchHistory().rows.size() != switches_) return rebuildFrom(0);
    for (int item = first; item <= last; ++item) {
        const qsizetype row = rowOf(item);
        // True when there are no rows yet, since rowOf then answers 0.
        if (row >= entries_.size()) return rebuildFrom(0);
        // The short path applies to a change of exactly the item whose text was just appended to.
        // If grow declines, the row is rebuilt below.
        if (item == appended.item && first == last && grow(row, appended.from)) continue;
        Entry& shown = entries_[row];
        // A change of delivery alone leaves the text and the grouping as they are, so the entry is
        // copied with the new value instead of being built again.
        if (roles == QList<int>{TranscriptModel::DeliveryRole}) {
            Entry changed = shown;
            const auto delivery = state_->delivery().constFind(shown.row.id);
            changed.delivery = delivery == state_->delivery().constEnd() ? std::nullopt : std::optional(*delivery);
            replace(row, std::move(changed));
            continue;
        }
        // An item that keeps its kind keeps the rows around it; anything else rebuilds the rest.
        QList<Entry> fresh = entriesOf(shown.first, shown.end);
        if (fresh.size() != 1 || fresh.first().row.id != shown.row.id || fresh.first().row.kind != shown.row.kind)
            return rebuildFrom(row);
        replace(row, std::move(fresh.first()));
    }
}

// Only groups with unfinished calls and the last row (a live thought) look different while
// the turn runs.
void TranscriptRows::statusChanged() {
    if (!state_ || entries_.isEmpty()) return;
    const bool isRunning = running();
    // Stops before the last row, which the call after the loop builds anew from the items. For the
    // other groups, flipping the live flag is enough.
    for (qsizetype i = 0; i < entries_.size() - 1; ++i) {
        Entry& shown = entries_[i];
        if (shown.row.kind != Row::group || shown.live == ToolRows::live(shown.row.calls, isRunning)) continue;
        Entry changed = shown;
        changed.live = !shown.live;
        replace(i, std::move(changed));
    }
    rebuildFrom(entries_.size() - 1);
}

void TranscriptRows::questionsChanged() {
    if (!state_) return;
    // Keeps the former notes for the comparison and makes the new ones current before a
    // dataChanged is sent, as data() reads questions_.
    const QMap<QString, AskNote> before = std::exchange(questions_, state_->askNotes());
    const auto question = [](const QMap<QString, AskNote>& notes, const QString& id) {
        const auto note = notes.constFind(id);
        return note == notes.constEnd() ? std::nullopt : std::optional(*note);
    };
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const Row& row = entries_[i].row;
        // A missing note compares as nullopt, so one that appears or disappears counts as a change
        // too.
        if (row.kind == Row::note && question(before, row.id) != question(questions_, row.id))
            emit dataChanged(index(int(i)), index(int(i)), {QuestionRole});
    }
}

// The rows rebuilt carry the new mark already; the answer marked before may lie above them.
void TranscriptRows::markLast(const QString& previous) {
    if (previous == lastAnswer_) return;
    // The number of rows to look for: going from one answer to another gives 2, the first answer
    // of a chat gives 1. The walk ends early once they are found; an id without a row lets it run
    // to the top.
    int left = int(!previous.isEmpty()) + int(!lastAnswer_.isEmpty());
    for (qsizetype i = entries_.size() - 1; i >= 0 && left > 0; --i) {
        const Entry& shown = entries_[i];
        if (shown.row.kind != Row::assistant || (shown.row.id != previous && shown.row.id != lastAnswer_)) continue;
        --left;
        const bool isLast = shown.row.id == lastAnswer_;
        // Rows built after lastAnswer_ changed have the right mark and need no signal.
        if (shown.isLast == isLast) continue;
        Entry changed = shown;
        changed.isLast = isLast;
        replace(i, std::move(changed));
    }
}

// A list has no children, so a valid parent must give 0.
int TranscriptRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant TranscriptRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Entry& entry = entries_.at(index.row());
    const Row& row = entry.row;
    switch (role) {
        case RowIdRole: return row.id;
        case KindRole: return kindName(row.kind);
        case Qt::DisplayRole:
        // Goes through textOf, so an answer that grew without a dataChanged still reads in full.
        case TextRole: return textOf(entry);
        case SecondsRole: return row.seconds ? QVariant(*row.seconds) : QVariant();
        // The builder's own flag. The entry's live flag concerns groups and is used for comparing
        // rows, not returned here.
        case LiveRole: return row.live;
        case EntriesRole: return row.kind == Row::switches ? switchEntries(row) : QVariantList();
        case GroupRole: {
            if (row.kind != Row::group) return QVariantMap();
            QVariantMap group = ToolRows::groupView(row.calls, running(), outputs_);
            // The same model for as long as the group is shown: its rows change one call at a time.
            group.insert(QStringLiteral("calls"), QVariant::fromValue<QObject*>(callsOf(entry)));
            return group;
        }
        case DeliveryRole: return entry.delivery ? deliveryName(*entry.delivery) : QString();
        case DeliveryTextRole: return entry.delivery ? MessageRows::deliveryText(*entry.delivery) : QString();
        case IsLastRole: return entry.isLast;
        case BodyRole: return row.kind == Row::assistant ? body(textOf(entry)) : QVariantMap();
        case QuestionRole: {
            // Read from the copy of the notes that questionsChanged compares, so the value shown
            // fits the signals sent. Rows of other kinds share the "not found" result.
            const auto note = row.kind == Row::note ? questions_.constFind(row.id) : questions_.constEnd();
            return note != questions_.constEnd() ? QuestionNote::view(*note) : QVariantMap();
        }
        case CardRole: return row.kind == Row::assistant && turnCache_ ? turnCache_->cardView(row.id) : QVariant();
        case TimestampRole:
            return row.kind == Row::assistant && turnCache_ ? turnCache_->timestampView(row.id) : QVariant();
        // Other kinds get a null object, which a view has to check before reading from it.
        case AnswerRole: return QVariant::fromValue<QObject*>(row.kind == Row::assistant ? answerOf(entry) : nullptr);
        default: return {};
    }
}

QHash<int, QByteArray> TranscriptRows::roleNames() const {
    // QML delegates use these names as properties. Qt::DisplayRole answers like the text role but
    // has no name in this map.
    return {{RowIdRole, "rowId"},     {KindRole, "kind"},           {TextRole, "text"},
            {SecondsRole, "seconds"}, {LiveRole, "live"},           {EntriesRole, "entries"},
            {GroupRole, "group"},     {DeliveryRole, "delivery"},   {DeliveryTextRole, "deliveryText"},
            {IsLastRole, "isLast"},   {BodyRole, "body"},           {QuestionRole, "question"},
            {CardRole, "card"},       {TimestampRole, "timestamp"}, {AnswerRole, "answer"}};
}

// The addition is worked out from the current draft and put after it, so what the user has typed
// stays.
void TranscriptRows::quote(const QString& text) {
    if (state_) state_->setDraft(state_->draft() + MessageRows::quoteAddition(state_->draft(), text));
}

void TranscriptRows::retry() {
    // The order of the conditions matters: a save is scheduled just when the retry took place and
    // a store is set.
    if (state_ && MessageRows::retry(*state_, true) && laneStore_) laneStore_->scheduleSave();
}

void TranscriptRows::sendAgain(const QString& rowId) {
    // Checked again here, since the chat may have begun sending or running after the view drew its
    // button.
    if (state_ && sendAgainAllowed()) state_->sendAgain(rowId);
}

// Gives the row of the first item containing the excerpt, ignoring case, or -1 for another chat,
// an empty excerpt or no match. Ellipses at the ends mark where an excerpt was cut and are not
// part of the text: "…foo…" is searched as "foo". Tool items are skipped.
int TranscriptRows::rowHolding(const QString& laneId, const QString& excerpt) const {
    if (!state_ || state_->config().persistKey != laneId) return -1;
    QString wanted = excerpt;
    while (wanted.startsWith(u'…')) wanted.remove(0, 1);
    while (wanted.endsWith(u'…')) wanted.chop(1);
    if (wanted.isEmpty()) return -1;
    const QList<ThreadState::Item>& items = state_->items();
    for (qsizetype index = 0; index < items.size(); ++index)
        if (items[index].kind != ThreadState::Item::tool && items[index].text.contains(wanted, Qt::CaseInsensitive))
            return int(rowOf(index));
    return -1;
}

// An unknown id gives an empty string, the same as a row without text.
QString TranscriptRows::rowText(const QString& rowId) const {
    for (const Entry& entry : entries_)
        if (entry.row.id == rowId) return textOf(entry);
    return {};
}

void TranscriptRows::copy(const QString& text) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
