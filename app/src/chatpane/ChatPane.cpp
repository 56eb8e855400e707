/*
 * Assembles one chat's composer, panel, approvals, banners, header and footer and keeps them all
 * on the same thread state. When the lane gets another thread, follow hands the new state to each
 * part and moves the transcript connections. Changes to the transcript's items or calls lead to a
 * queued refresh of the turn cache, with several changes merged into one. The pane also holds the
 * view's switches for title editing, close confirmation and shown changes, and gives the composer
 * the keyboard while its lane is focused.
 */
#include "chatpane/ChatPane.h"

#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "coreclient/CoreClient.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

ChatPane::ChatPane(Lane& lane, std::shared_ptr<ThreadState> state, LaneStore& store, CoreClient& client,
                   AgentStore& agents, PromptStore* prompts, ConnectorStore* connectors, bool showHeader,
                   QObject* parent)
    : QObject(parent), lane_(lane), store_(store), client_(client), connectors_(connectors), showHeader_(showHeader),
      state_(state), suggest_(std::make_unique<SuggestionModel>(prompts)),
      composerState_(std::make_unique<Composer>(state, lane, *suggest_, store, client, agents)),
      panel_(std::make_unique<ComposerPanel>(*composerState_, state, lane, *suggest_, store, client, agents, prompts)),
      approvals_(std::make_unique<ApprovalHost>()), banners_(std::make_unique<ChatBanners>(lane, store, client)),
      header_(std::make_unique<ChatHeader>(lane, store, agents)), footer_(std::make_unique<ChatFooter>(lane, store)),
      turnCache_(std::make_unique<TranscriptTurnCache>()),
      questions_(std::make_unique<QuestionNoteActions>(store, agents)) {
    approvals_->setClient(&client);
    // The header's menu calls back into the pane through these two hooks. They capture this, so
    // the header must not outlive the pane, which owns it.
    header_->startRenaming = [this] { setEditingTitle(true); };
    header_->confirmClose = [this] { setConfirmingClose(true); };
    connect(composerState_.get(), &Composer::changesToggled, this, [this] { setShowChanges(!showChanges_); });
    connect(&lane_, &Lane::changed, this, [this] {
        // Lane::changed fires for other reasons too, so only a different thread counts as a
        // restart. A lane without a thread is ignored, and the pane keeps its last state instead
        // of passing null to follow.
        if (std::shared_ptr<ThreadState> current = lane_.thread(); current && current != state_) follow(current);
    });
    connect(&lane_, &Lane::worktreePathChanged, this, &ChatPane::scheduleRefresh);
    connect(&store_, &LaneStore::focusedLaneIdChanged, this, [this] {
        emit focusedChanged();
        // A new chat is on screen before it is focused, while the keyboard may be elsewhere
        // (the sidebar's search): its composer takes the keys once it is focused.
        focusComposerIfFocused();
    });
    // A rename asked for elsewhere (menu command, palette) opens this header's editor.
    connect(&CommandBus::shared(), &CommandBus::posted, this, [this](const QString& name, const QVariant& object) {
        // The command reaches each pane on the bus, so the id picks the right one. A pane without
        // a header has no title editor to open.
        if (name == QLatin1String(CommandBus::renameLane) && showHeader_ && object.typeId() == QMetaType::QString &&
            object.toString() == lane_.id())
            setEditingTitle(true);
    });
    if (connectors) connect(connectors, &ConnectorStore::connectorsChanged, this, &ChatPane::connectorNamesChanged);
    follow(std::move(state));
}

ChatPane::~ChatPane() = default;

ConnectorStore* ChatPane::connectorStore() const { return connectors_; }

QVariantMap ChatPane::connectorNames() const {
    QVariantMap names;
    if (!connectors_) return names;
    // Keyed by slug; if two connectors share one, the later name replaces the earlier.
    for (const Connector& connector : connectors_->connectors()) names.insert(connector.slug(), connector.name);
    return names;
}

// The state must not be null, as its transcript is dereferenced below. The constructor runs
// through here as well, so first setup and restart take the same path.
void ChatPane::follow(std::shared_ptr<ThreadState> state) {
    for (const QMetaObject::Connection& connection : stateConnections_) disconnect(connection);
    state_ = std::move(state);
    // Composer and panel already received the state when they were constructed, so they are set
    // only when it really differs.
    if (composerState_->state() != state_) {
        composerState_->setState(state_);
        panel_->setState(state_);
    }
    approvals_->setState(state_.get());
    banners_->setState(state_.get());
    header_->setState(state_.get());
    footer_->setState(state_.get());
    // The cards change with new items and with calls, never with streamed text: only those
    // changes of the transcript reach them, so a long chat costs nothing per streamed word.
    const TranscriptModel* items = state_->transcript();
    stateConnections_ = {
        connect(items, &QAbstractItemModel::rowsInserted, this, &ChatPane::scheduleRefresh),
        connect(items, &QAbstractItemModel::rowsRemoved, this, &ChatPane::scheduleRefresh),
        connect(items, &QAbstractItemModel::modelReset, this, &ChatPane::scheduleRefresh),
        connect(items, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                    // An empty role list means in Qt that any role may have changed, so it has to
                    // count as a change of the calls.
                    if (roles.isEmpty() || roles.contains(TranscriptModel::CallRole)) scheduleRefresh();
                }),
        connect(state_.get(), &ThreadState::turnCountChanged, this, &ChatPane::scheduleRefresh),
        connect(state_.get(), &ThreadState::statusChanged, this, &ChatPane::scheduleRefresh),
    };
    emit chatChanged();
    // The new state may already hold items whose insertion this pane never saw.
    scheduleRefresh();
}

QString ChatPane::folder() const { return lane_.cwd(); }

void ChatPane::setEditingTitle(bool editing) {
    if (editing == editingTitle_) return;
    editingTitle_ = editing;
    emit editingTitleChanged();
    // Closing the editor returns the keyboard to the composer, but only in the focused lane, so
    // another chat does not lose it.
    if (!editing) focusComposerIfFocused();
}

void ChatPane::setConfirmingClose(bool confirming) {
    if (confirming == confirmingClose_) return;
    confirmingClose_ = confirming;
    emit confirmingCloseChanged();
}

void ChatPane::setShowChanges(bool shown) {
    if (shown == showChanges_) return;
    showChanges_ = shown;
    emit showChangesChanged();
}

bool ChatPane::focused() const { return store_.focusedLaneId() == lane_.id(); }

void ChatPane::shown() {
    focusComposerIfFocused();
    // Refreshes at once instead of queueing, so the cache is current when this returns.
    refreshTurnCache();
}

void ChatPane::closeChat() {
    // The strip is closed before the removal, and lane_ is not touched after it: it is a reference
    // to what the store has just removed.
    setConfirmingClose(false);
    store_.remove(lane_);
}

void ChatPane::focusComposerIfFocused() {
    if (focused()) composerState_->setFocused(true);
}

void ChatPane::scheduleRefresh() {
    // Ten rows inserted before control returns to the event loop set the flag once and cause one
    // refresh. With the pane as context, Qt drops the queued call if the pane is destroyed first.
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a change that arrives during it can schedule another
            // one.
            refreshScheduled_ = false;
            refreshTurnCache();
        },
        Qt::QueuedConnection);
}

void ChatPane::refreshTurnCache() { turnCache_->refresh(*state_, lane_, client_.core()); }
