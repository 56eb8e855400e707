/*
 * Keeps the palette's rows as a list model in step with the stores. Store signals and query
 * changes end in rebuild, which takes a new list from CommandBarItems, filters it by the query,
 * swaps it in as a data change or a model reset and then clamps the highlight. This happens only
 * between open and close. Keys and pointer share one selection, and the pointer's say is held back
 * by a flag that the window's event filter sets.
 */
#include "window/CommandBar.h"

#include <algorithm>
#include <utility>

#include "agents/AgentStore.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "design/DropdownController.h"
#include "foundation/AppSettings.h"
#include "lanes/LaneStore.h"
#include "sessions/PromptStore.h"
#include "window/CommandBarRanking.h"

CommandBar::CommandBar(CommandBarItems::Sources sources, std::function<void()> dismiss, QObject* parent)
    : QAbstractListModel(parent), sources_(std::move(sources)), dismiss_(std::move(dismiss)) {
    // Any change of what the rows show re-evaluates the list while it is on screen.
    for (auto signal :
         {&LaneStore::lanesChanged, &LaneStore::modeChanged, &LaneStore::gridLayoutChanged,
          &LaneStore::selectedWorkspaceIdChanged, &LaneStore::focusedLaneIdChanged, &LaneStore::expandedLaneIdChanged,
          &LaneStore::newPaneInWorktreeChanged, &LaneStore::activeTabChanged})
        connect(sources_.store, signal, this, &CommandBar::rebuild);
    connect(sources_.client, &CoreClient::workspacesChanged, this, &CommandBar::rebuild);
    connect(sources_.client, &CoreClient::ghAvailableChanged, this, &CommandBar::rebuild);
    connect(sources_.settings, &AppSettings::preferencesChanged, this, &CommandBar::rebuild);
    if (sources_.prompts) connect(sources_.prompts, &PromptStore::promptsChanged, this, &CommandBar::rebuild);
    // The setters return early when the pointer is unchanged, so the field is emptied first.
    // Without the exchange, a store passed to the constructor would match itself and its signals
    // would not be connected.
    setAgents(std::exchange(sources_.agents, nullptr));
    setDelegations(std::exchange(sources_.delegations, nullptr));
}

void CommandBar::setAgents(AgentStore* agents) {
    if (sources_.agents == agents) return;
    // Drops the old store's connections to this object, so it no longer triggers rebuilds once it
    // is replaced. The new pointer may be null, which removes the agent rows.
    if (sources_.agents) disconnect(sources_.agents, nullptr, this, nullptr);
    sources_.agents = agents;
    if (agents)
        for (auto signal : {&AgentStore::agentsChanged, &AgentStore::pausedChanged})
            connect(agents, signal, this, &CommandBar::rebuild);
    rebuild();
}

void CommandBar::setDelegations(DelegationStore* delegations) {
    if (sources_.delegations == delegations) return;
    if (sources_.delegations) disconnect(sources_.delegations, nullptr, this, nullptr);
    sources_.delegations = delegations;
    if (delegations) connect(delegations, &DelegationStore::delegationsChanged, this, &CommandBar::rebuild);
    rebuild();
}

void CommandBar::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    // Set without its signal, so that rebuild clamps from the first row. The signal follows when
    // the new rows are in place.
    selection_ = 0;
    rebuild();
    emit selectionChanged();
}

void CommandBar::setDropdown(DropdownController* dropdown) {
    if (sources_.dropdown == dropdown) return;
    sources_.dropdown = dropdown;
    emit dropdownChanged();
}

void CommandBar::setSearchFrame(const QRectF& frame) {
    if (sources_.searchFrame == frame) return;
    sources_.searchFrame = frame;
    emit searchFrameChanged();
}

double CommandBar::listHeight() const { return std::min(CommandBarRanking::resultHeight(rows_), maximumListHeight); }

int CommandBar::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant CommandBar::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const CommandBarItem& item = rows_[index.row()];
    // Absent text becomes an invalid QVariant, which QML sees as undefined rather than as an empty
    // string.
    const auto optional = [](const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); };
    switch (role) {
        case IdRole: return item.id;
        case GroupRole: return CommandBarItem::groupName(item.group);
        case TitleRole: return item.title;
        case SubtitleRole: return optional(item.subtitle);
        case SymbolRole: return item.symbol;
        case ShortcutRole: return optional(item.shortcut);
        case StartsGroupRole: return CommandBarRanking::startsGroup(rows_, index.row());
        case MonoSubtitleRole:
            return item.group == CommandBarItem::Group::lanes || item.group == CommandBarItem::Group::workspaces;
    }
    return {};
}

QHash<int, QByteArray> CommandBar::roleNames() const {
    return {{IdRole, "itemId"},
            {GroupRole, "group"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {SymbolRole, "symbol"},
            {ShortcutRole, "shortcut"},
            {StartsGroupRole, "startsGroup"},
            {MonoSubtitleRole, "monoSubtitle"}};
}

void CommandBar::setShown(bool shown) {
    if (shown == shown_) return;
    if (shown)
        open();
    else
        close();
}

void CommandBar::open() {
    // Has to precede rebuild, which returns at once while this is false.
    shown_ = true;
    pointerMoved_ = false;
    query_.clear();
    selection_ = 0;
    sources_.searchFrame = QRectF();
    emit queryChanged();
    emit searchFrameChanged();
    rebuild();
    emit selectionChanged();
}

void CommandBar::close() {
    shown_ = false;
    beginResetModel();
    rows_.clear();
    endResetModel();
    emit rowsChanged();
}

void CommandBar::rebuild() {
    if (!shown_) return;
    QList<CommandBarItem> rows = CommandBarRanking::filtered(CommandBarItems(sources_).allItems(), query_);
    // Compares ids in order, not contents. A row whose title alone changed counts as the same, so
    // views keep their items and scroll position and get dataChanged instead of a reset.
    const bool sameRows = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                     [](const CommandBarItem& a, const CommandBarItem& b) { return a.id == b.id; });
    if (sameRows) {
        rows_ = std::move(rows);
        if (!rows_.isEmpty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        // Rows now stand elsewhere under a pointer that has not moved.
        pointerMoved_ = false;
    }
    emit rowsChanged();
    // However the list changed, the highlight stays on a row the user can see.
    setSelection(std::clamp(selection_, 0, std::max(int(rows_.size()) - 1, 0)));
}

void CommandBar::setSelection(int selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    emit selectionChanged();
}

void CommandBar::moveSelection(int step) {
    // The list may scroll under a pointer that has not moved.
    pointerMoved_ = false;
    // With 5 rows and the highlight on 4, a step of 1 gives 5 and is clamped back to 4. An empty
    // list gives 0, since the upper bound is kept from falling to -1.
    setSelection(std::clamp(selection_ + step, 0, std::max(int(rows_.size()) - 1, 0)));
}

void CommandBar::hover(int row) {
    if (pointerMoved_ && row >= 0 && row < rows_.size()) setSelection(row);
}

void CommandBar::followPointer(QQuickWindow* window) {
    if (window_ == window) return;
    // The pointer is guarded, so a window destroyed meanwhile reads null and is skipped here.
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

// Only moves the window system reports reach here; the hover a scene sends to rows that
// appear under a resting pointer does not.
bool CommandBar::eventFilter(QObject* watched, QEvent* event) {
    // Only notes the move. The event goes on to the base class and reaches the window as usual.
    if (event->type() == QEvent::MouseMove) pointerMoved_ = true;
    return QAbstractListModel::eventFilter(watched, event);
}

void CommandBar::runSelection() {
    if (rows_.isEmpty()) return;
    activate(std::min(selection_, int(rows_.size()) - 1));
}

void CommandBar::activate(int row) {
    if (row < 0 || row >= rows_.size()) return;
    // A copy: running it may rebuild the rows.
    const CommandBarItem item = rows_[row];
    // Runs before the palette is dismissed, so work that needs it gone has to be put off by the
    // item itself. An item without a function still closes the palette.
    if (item.run) item.run();
    dismiss_();
}
