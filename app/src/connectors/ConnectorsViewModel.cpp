/*
 * Backs a list model whose rows are bare connector ids: refresh() hands the store's ids to sync(),
 * and data() looks the record and its status up again on each read. Edits take the other way
 * round: copy the stored record, change one field and pass it to update(), after which the store's
 * signals lead back to refresh(). Typed client IDs and the two pending confirmations live only
 * here, so their setters call refresh() themselves. A missing store gives empty results and turns
 * edits into no-ops.
 */
#include "connectors/ConnectorsViewModel.h"

#include "agents/AgentStore.h"
#include "connectors/ConnectorAdding.h"
#include "connectors/ConnectorStore.h"

namespace {

using Kind = ConnectorStore::Status::Kind;

bool isOAuth(const Connector& connector) { return std::holds_alternative<Connector::OAuth>(connector.auth); }

// Sets the order of the policy menu and is also the set of choices choosePolicy() accepts, so a
// new policy has to be added here as well as in the switches.
const QList<Connector::WritePolicy>& policies() {
    static const QList<Connector::WritePolicy> all{Connector::WritePolicy::ask, Connector::WritePolicy::allow,
                                                   Connector::WritePolicy::deny};
    return all;
}

// These keys make a round trip: policyItems() hands them out as `choice`, and choosePolicy()
// compares what comes back with the same function.
QString policyKey(Connector::WritePolicy policy) {
    switch (policy) {
        case Connector::WritePolicy::ask: return QStringLiteral("ask");
        case Connector::WritePolicy::allow: return QStringLiteral("allow");
        case Connector::WritePolicy::deny: return QStringLiteral("deny");
    }
    return QString();
}

// An all-chats scope and an agents scope with nothing chosen both give an empty list, so callers
// that must tell them apart check the variant themselves.
QStringList agentIds(const Connector::Scope& scope) {
    const auto* agents = std::get_if<Connector::Agents>(&scope);
    return agents ? agents->ids : QStringList();
}

// Fixed entries keep one id however often the menu is built, so an open menu keeps its rows.
QVariantMap entry(const QString& id, const QString& title, bool checked, const QString& choice) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("checked"), checked},
            {QStringLiteral("choice"), choice}};
}

}  // namespace

ConnectorsViewModel::ConnectorsViewModel(QObject* parent) : IdListModel(parent) {}

ConnectorStore* ConnectorsViewModel::store() const { return store_; }
AgentStore* ConnectorsViewModel::agents() const { return agents_; }
// Belongs to the store and changes only with it, which is why the property shares storeChanged.
AuditStore* ConnectorsViewModel::audit() const { return store_ ? &store_->audit() : nullptr; }

void ConnectorsViewModel::setStore(ConnectorStore* store) {
    if (store_ == store) return;
    // Drops only the connections made here, so a store being replaced no longer refreshes this
    // model.
    for (const QMetaObject::Connection& watch : std::as_const(storeWatches_)) QObject::disconnect(watch);
    storeWatches_.clear();
    store_ = store;
    if (store) {
        // One loop can connect both because the two signals share a signature; a signal with other
        // parameters would not fit the braced list.
        for (auto signal : {&ConnectorStore::connectorsChanged, &ConnectorStore::statusChanged})
            storeWatches_.append(connect(store, signal, this, &ConnectorsViewModel::refresh));
        storeWatches_.append(
            connect(store, &ConnectorStore::errorChanged, this, &ConnectorsViewModel::storeErrorChanged));
    }
    emit storeChanged();
    emit storeErrorChanged();
    // Has to come after store_ is replaced, since the row ids are read through it.
    refresh();
}

void ConnectorsViewModel::setAgents(AgentStore* agents) {
    if (agents_ == agents) return;
    // On the first call the handle is still empty, and disconnecting an empty handle does nothing.
    QObject::disconnect(agentsWatch_);
    agents_ = agents;
    if (agents) agentsWatch_ = connect(agents, &AgentStore::agentsChanged, this, &ConnectorsViewModel::refresh);
    emit agentsChanged();
    refresh();
}

// No store and no error both read as an empty string.
QString ConnectorsViewModel::storeError() const { return store_ ? store_->error().value_or(QString()) : QString(); }

void ConnectorsViewModel::setAdding(bool adding) {
    if (adding_ == adding) return;
    adding_ = adding;
    emit addingChanged();
}

// The number is the count of ids held in the scope; they are not matched against the agent store.
QString ConnectorsViewModel::scopeLabel(const Connector::Scope& scope) {
    const auto* agents = std::get_if<Connector::Agents>(&scope);
    if (!agents) return QStringLiteral("All chats");
    if (agents->ids.isEmpty()) return QStringLiteral("Select agents");
    const qsizetype count = agents->ids.size();
    return QString::number(count) + (count == 1 ? QStringLiteral(" agent") : QStringLiteral(" agents"));
}

QString ConnectorsViewModel::policyTitle(Connector::WritePolicy policy) {
    switch (policy) {
        case Connector::WritePolicy::ask: return QStringLiteral("Ask each time");
        case Connector::WritePolicy::allow: return QStringLiteral("Allow");
        case Connector::WritePolicy::deny: return QStringLiteral("Never");
    }
    return QString();
}

QVariantList ConnectorsViewModel::policyItems(const QString& id) const {
    const Connector* connector = find(id);
    if (!connector) return {};
    QVariantList items;
    // Compares each policy with the stored one, so the entry for the connector's current policy is
    // the checked one.
    for (const Connector::WritePolicy policy : policies())
        items.append(entry(QStringLiteral("policy:") + policyKey(policy), policyTitle(policy),
                           connector->writePolicy == policy, policyKey(policy)));
    return items;
}

QVariantList ConnectorsViewModel::scopeItems(const QString& id) const {
    const Connector* connector = find(id);
    if (!connector) return {};
    const bool allChats = std::holds_alternative<Connector::AllChats>(connector->scope);
    QVariantList items{
        entry(QStringLiteral("scope:allChats"), QStringLiteral("All chats"), allChats, QStringLiteral("allChats")),
        entry(QStringLiteral("scope:agents"), QStringLiteral("Specific agents"), !allChats, QStringLiteral("agents")),
        QVariantMap{{QStringLiteral("id"), QStringLiteral("scope:divider")}, {QStringLiteral("divider"), true}}};
    // A missing agent store is treated like an empty one: the menu then ends with the disabled "No
    // agents yet" row.
    const QList<Agent> agents = agents_ ? agents_->agents() : QList<Agent>();
    if (agents.isEmpty()) {
        items.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("scope:noAgents")},
                                 {QStringLiteral("title"), QStringLiteral("No agents yet")},
                                 {QStringLiteral("disabled"), true}});
        return items;
    }
    const QStringList chosen = agentIds(connector->scope);
    // Agent rows use the agent's own id, so they stay the same rows when the agent is renamed.
    // They carry `agentId` and a toggle instead of `choice`, which leads to toggleAgent() rather
    // than chooseScope().
    for (const Agent& agent : agents)
        items.append(QVariantMap{
            {QStringLiteral("id"), agent.id},
            {QStringLiteral("title"), agent.name},
            {QStringLiteral("agentId"), agent.id},
            {QStringLiteral("toggle"), QVariantMap{{QStringLiteral("isOn"), !allChats && chosen.contains(agent.id)}}}});
    return items;
}

// The result points into the store's list, so use it at once and don't hold it across a call that
// may change the store. Null means no store or an unknown id.
const Connector* ConnectorsViewModel::find(const QString& id) const {
    if (!store_) return nullptr;
    for (const Connector& connector : store_->connectors())
        if (connector.id == id) return &connector;
    return nullptr;
}

// Doesn't refresh the rows itself; they catch up through the store signals watched in setStore().
void ConnectorsViewModel::update(Connector connector) {
    if (store_) store_->update(connector);
}

void ConnectorsViewModel::setSwitchedOn(const QString& id, bool on) {
    const Connector* connector = find(id);
    if (!connector) return;
    Connector changed = *connector;
    changed.enabled = on;
    update(changed);
}

void ConnectorsViewModel::choosePolicy(const QString& id, const QString& policy) {
    const Connector* connector = find(id);
    if (!connector) return;
    // A key that matches no policy runs off the end of the loop and leaves the connector as it
    // was.
    for (const Connector::WritePolicy candidate : policies())
        if (policyKey(candidate) == policy) {
            Connector changed = *connector;
            changed.writePolicy = candidate;
            return update(changed);
        }
}

void ConnectorsViewModel::chooseScope(const QString& id, const QString& choice) {
    const Connector* connector = find(id);
    if (!connector) return;
    Connector changed = *connector;
    // Picking "agents" again keeps the ids already chosen. Coming from all chats the list starts
    // empty, and the label then reads "Select agents". Any other choice returns before the store
    // is touched.
    if (choice == QLatin1String("allChats"))
        changed.scope = Connector::AllChats{};
    else if (choice == QLatin1String("agents"))
        changed.scope = Connector::Agents{agentIds(connector->scope)};
    else
        return;
    update(changed);
}

void ConnectorsViewModel::toggleAgent(const QString& id, const QString& agentId, bool on) {
    const Connector* connector = find(id);
    if (!connector) return;
    QStringList ids = agentIds(connector->scope);
    // Removing first keeps each id at most once, even if it is switched on twice: with [a, b],
    // switching a on gives [b, a], and switching it off gives [b].
    ids.removeAll(agentId);
    if (on) ids.append(agentId);
    Connector changed = *connector;
    // The result is an agents scope whatever it was before, so a flip made under all chats narrows
    // the connector to the agents listed.
    changed.scope = Connector::Agents{ids};
    update(changed);
}

void ConnectorsViewModel::setClientID(const QString& id, const QString& text) {
    // Kept exactly as typed, spaces included, because ClientIDRole feeds the text back; trimming
    // waits until signIn().
    clientIDs_.insert(id, text);
    refresh();
}

void ConnectorsViewModel::signIn(const QString& id) {
    if (!store_) return;
    // Stays unset when nothing was typed for this connector, which differs from a typed text that
    // trims to an empty string.
    std::optional<QString> clientID;
    if (const auto typed = clientIDs_.constFind(id); typed != clientIDs_.cend()) {
        // Read before the erase, which invalidates the iterator.
        clientID = typed->trimmed();
        clientIDs_.erase(typed);
        refresh();
    }
    // Started from the event loop and never awaited: the outcome shows only as the row's status.
    QPointer<ConnectorStore> target(store_);
    // The lambda holds its own copies of the id and client ID, since the caller's references may
    // be gone when it runs. The store is the context object, so the queued call is dropped if the
    // store is destroyed first.
    QMetaObject::invokeMethod(
        store_,
        [target, id, clientID] {
            if (target) target->signIn(id, clientID);
        },
        Qt::QueuedConnection);
}

void ConnectorsViewModel::test(const QString& id) {
    if (store_) ConnectorAdding::startTest(*store_, id, true);
}

// Only marks the row as waiting. There is a single slot, so asking about another connector moves
// the question there.
void ConnectorsViewModel::askRemove(const QString& id) { setRemoving(id); }
void ConnectorsViewModel::cancelRemove() { setRemoving(QString()); }

void ConnectorsViewModel::confirmRemove(const QString& id) {
    // Passes a copy, so the store isn't given a reference to the very element it is taking out of
    // its list.
    if (const Connector* connector = find(id); connector && store_) store_->remove(Connector(*connector));
    // Cleared even if the connector has vanished in the meantime, so the question doesn't linger.
    setRemoving(QString());
}

void ConnectorsViewModel::askSignOut(const QString& id) { setSigningOut(id); }
void ConnectorsViewModel::cancelSignOut() { setSigningOut(QString()); }

void ConnectorsViewModel::confirmSignOut(const QString& id) {
    if (store_) store_->signOut(id);
    setSigningOut(QString());
}

void ConnectorsViewModel::setRemoving(const QString& id) {
    if (removing_ == id) return;
    // Rows derive their `removing` flag by comparing ids with this value, hence the refresh that
    // follows.
    removing_ = id;
    emit confirmationsChanged();
    refresh();
}

void ConnectorsViewModel::setSigningOut(const QString& id) {
    if (signingOut_ == id) return;
    signingOut_ = id;
    emit confirmationsChanged();
    refresh();
}

QVariant ConnectorsViewModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Connector* connector = find(ids().at(index.row()));
    // A row can outlive its record until the next sync(), so a failed lookup answers with an empty
    // value.
    if (!connector) return {};
    // A connector without a status entry gets a default-constructed status.
    const ConnectorStore::Status status = store_->status().value(connector->id);
    const bool on = connector->enabled;
    const bool connecting = status.kind == Kind::connecting;
    const QString typed = clientIDs_.value(connector->id);
    switch (role) {
        case ConnectorIdRole: return connector->id;
        case NameRole: return connector->name;
        case SummaryRole: return connector->summary();
        case IconRole: return connector->icon.value_or(QStringLiteral("server.rack"));
        case SwitchedOnRole: return on;
        // Being switched off hides the real status: the text is "Off", the tone muted and the
        // failure empty, even if the last attempt failed.
        case StatusTextRole: return on ? status.label() : QStringLiteral("Off");
        case StatusToneRole:
            if (!on) return QStringLiteral("muted");
            if (status.kind == Kind::connected) return QStringLiteral("success");
            if (status.kind == Kind::failed || status.kind == Kind::needsSignIn) return QStringLiteral("danger");
            return QStringLiteral("muted");
        case FailureRole: return on && status.kind == Kind::failed ? status.failure : QString();
        case OAuthRole: return isOAuth(*connector);
        case PolicyTitleRole: return policyTitle(connector->writePolicy);
        case ScopeLabelRole: return scopeLabel(connector->scope);
        case NeedsClientIDRole: return status.kind == Kind::needsClientID;
        case ClientIDRole: return typed;
        case SignInLabelRole:
            return status.kind == Kind::needsSignIn ? QStringLiteral("Sign in again") : QStringLiteral("Connect");
        // Only a connector that needs a client ID waits for text: there, "  " keeps the button
        // disabled and "abc" enables it.
        case SignInEnabledRole: return on && !(status.kind == Kind::needsClientID && typed.trimmed().isEmpty());
        case TestEnabledRole: return on && !connecting;
        // Stricter than the test button, which stays enabled during a sign-in.
        case RefreshEnabledRole: return on && !connecting && status.kind != Kind::signingIn;
        case RemovingRole: return removing_ == connector->id;
        case SigningOutRole: return signingOut_ == connector->id;
        default: return {};
    }
}

// QML delegates bind to these names, so renaming one means changing the view too.
QHash<int, QByteArray> ConnectorsViewModel::roleNames() const {
    return {{ConnectorIdRole, "connectorId"},
            {NameRole, "name"},
            {SummaryRole, "summary"},
            {IconRole, "icon"},
            {SwitchedOnRole, "switchedOn"},
            {StatusTextRole, "statusText"},
            {StatusToneRole, "statusTone"},
            {FailureRole, "failure"},
            {OAuthRole, "oauth"},
            {PolicyTitleRole, "policyTitle"},
            {ScopeLabelRole, "scopeLabel"},
            {NeedsClientIDRole, "needsClientID"},
            {ClientIDRole, "clientID"},
            {SignInLabelRole, "signInLabel"},
            {SignInEnabledRole, "signInEnabled"},
            {TestEnabledRole, "testEnabled"},
            {RefreshEnabledRole, "refreshEnabled"},
            {RemovingRole, "removing"},
            {SigningOutRole, "signingOut"}};
}

void ConnectorsViewModel::refresh() {
    QStringList ids;
    if (store_)
        for (const Connector& connector : store_->connectors()) ids.append(connector.id);
    sync(ids);
    // Raised even when the ids are unchanged, because a new policy, scope or agent name alters the
    // menus without altering the rows. It follows sync(), so bindings that wake up see the current
    // list.
    ++revision_;
    emit revisionChanged();
}
