/*
 * Keeps the page on one chat and gives that chat a pane. Setters, store signals and lane signals
 * all lead to choose(), which does nothing until both store and client are set and QML has
 * finished building the page. A pane that is replaced is not deleted at once: it stays a child of
 * the page until the view hands it to release().
 */
#include "window/ChatPage.h"

#include "chatstate/ThreadState.h"
#include "sessions/PromptStore.h"
#include "window/ChatPageChoice.h"

namespace {

// ChatPane is given a reference to an agent store, so this empty one is used while no real one is
// set.
class NoAgents : public AgentStore {
public:
    QList<Agent> agents() const override { return {}; }
};

}  // namespace

ChatPage::ChatPage(QObject* parent) : QObject(parent), noAgents_(std::make_unique<NoAgents>()) {}

ChatPage::~ChatPage() = default;

void ChatPage::setStore(LaneStore* store) {
    if (store_ == store) return;
    store_ = store;
    emit storeChanged();
    attach();
}

void ChatPage::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    emit clientChanged();
    // hasWorkspaces is read from the client, so another client can change its value.
    emit workspacesChanged();
    attach();
}

void ChatPage::setAgents(AgentStore* agents) {
    if (agents_ == agents) return;
    agents_ = agents;
    emit agentsChanged();
    // A pane's composer and header keep the store they were made with: the chat gets a new pane.
    if (pane_) {
        // With the lane unchanged, choose() would return early if a pane were still set.
        pane_ = nullptr;
        choose();
    }
}

void ChatPage::setAgentsObject(QObject* agents) { setAgents(qobject_cast<AgentStore*>(agents)); }

void ChatPage::componentComplete() {
    building_ = false;
    choose();
}

void ChatPage::setShowChanges(bool shown) {
    if (showChanges_ == shown) return;
    showChanges_ = shown;
    if (pane_) pane_->setShowChanges(shown);
    emit showChangesChanged();
}

void ChatPage::attach() {
    // The old connections go first, even when store or client is now null, so a replaced store no
    // longer drives the page.
    for (const auto& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    if (!store_ || !client_) return;
    storeConnections_ << connect(store_, &LaneStore::lanesChanged, this, [this] {
        watchLanes();
        choose();
    });
    storeConnections_ << connect(store_, &LaneStore::focusedLaneIdChanged, this, &ChatPage::choose);
    storeConnections_ << connect(client_, &CoreClient::workspacesChanged, this, &ChatPage::workspacesChanged);
    watchLanes();
    choose();
}

void ChatPage::watchLanes() {
    // Starting from nothing keeps repeated calls from connecting a lane twice.
    for (const auto& connection : laneConnections_) disconnect(connection);
    laneConnections_.clear();
    for (Lane* lane : store_->allLanes()) {
        if (lane->kind() != Lane::Kind::thread) continue;
        laneConnections_ << connect(lane, &Lane::changed, this, [this] {
            // The lane may have another thread state after a change, so the watches are renewed
            // before choosing.
            watchLanes();
            choose();
        });
        if (const std::shared_ptr<ThreadState> state = lane->thread())
            laneConnections_ << connect(state.get(), &ThreadState::lastTurnEndedAtChanged, this, &ChatPage::choose);
    }
}

void ChatPage::choose() {
    if (building_ || !store_ || !client_) return;
    Lane* chosen = ChatPageChoice::choose(store_->allLanes(), store_->focusedLaneId());
    // The pane follows its lane's chat through restarts; only another lane needs a new one.
    if (chosen == lane_ && (pane_ || !chosen)) return;
    const std::shared_ptr<ThreadState> state = chosen ? chosen->thread() : nullptr;
    // The view still holds the old pane until its split is gone; it releases it then.
    pane_ = nullptr;
    lane_ = chosen;
    // A chosen lane without a thread state gets no pane. As pane_ stays null, the next choose()
    // tries the same lane again.
    if (chosen && state) {
        pane_ = new ChatPane(*chosen, state, *store_, *client_, agents_ ? *agents_ : *noAgents_, &PromptStore::shared(),
                             nullptr, true, this);
        pane_->setShowChanges(showChanges_);
        connect(pane_, &ChatPane::showChangesChanged, this, [this] {
            // The value is read from the current pane, since a replaced one stays connected until
            // it is deleted. The equality test in setShowChanges ends the exchange between page
            // and pane.
            if (pane_) setShowChanges(pane_->showChanges());
        });
        chosen->setUnread(false);
    }
    emit chatChanged();
}

void ChatPage::release(ChatPane* pane) {
    // The pane on show and panes that are not the page's children are left alone. Deletion waits
    // for the event loop, so the calling view code can finish first.
    if (pane && pane != pane_ && pane->parent() == this) pane->deleteLater();
}
