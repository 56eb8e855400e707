/*
 * Turns a list of catalogue entries into cards whose button text, enabled state and form state are
 * worked out on every read from the store's current connectors, so whether an entry is added is
 * not cached here. A change in the store, a new entry list and a change of the open form all end
 * in refresh(), which hands the entry ids to the base list. A press goes one of three ways: to the
 * store's built-in connector, to the one-step connect(), or to the inline form. Without a store
 * the cards still show, but press() does nothing.
 */
#include "connectors/ConnectorDirectoryModel.h"

#include "connectors/ConnectorAdding.h"
#include "connectors/ConnectorStore.h"

namespace {

using namespace ConnectorCatalog;

bool isBuiltin(const Entry& entry) { return std::holds_alternative<BuiltinAuth>(entry.auth); }
bool isOAuth(const Entry& entry) { return std::holds_alternative<OAuthAuth>(entry.auth); }

QString authLine(const Entry& entry) {
    if (std::holds_alternative<NoAuth>(entry.auth)) return QStringLiteral("No token needed");
    if (isOAuth(entry)) return QStringLiteral("Sign in with your account");
    if (isBuiltin(entry)) return QStringLiteral("Connect your Google account");
    // The three tests above leave only TokenAuth, which std::get relies on: a further Auth
    // alternative without its own test would throw here. A label "API key" gives "Needs: api key".
    return QStringLiteral("Needs: ") + std::get<TokenAuth>(entry.auth).secret.label.toLower();
}

}  // namespace

ConnectorStore* ConnectorDirectoryModel::store() const { return store_; }

ConnectorDirectoryModel::ConnectorDirectoryModel(QObject* parent)
    : IdListModel(parent), entries_(ConnectorCatalog::entries()) {
    refresh();
}

void ConnectorDirectoryModel::setStore(ConnectorStore* store) {
    if (store_ == store) return;
    // The handles are kept so that exactly these two links to the former store are cut; otherwise
    // its changes would still refresh this model.
    for (const QMetaObject::Connection& watch : std::as_const(storeWatches_)) QObject::disconnect(watch);
    storeWatches_.clear();
    store_ = store;
    if (store) {
        storeWatches_.append(
            QObject::connect(store, &ConnectorStore::connectorsChanged, this, &ConnectorDirectoryModel::refresh));
        storeWatches_.append(
            QObject::connect(store, &ConnectorStore::errorChanged, this, &ConnectorDirectoryModel::storeErrorChanged));
    }
    emit storeChanged();
    // The error text and the added states both come from the store, so a swap announces both, also
    // when the new store is null.
    emit storeErrorChanged();
    refresh();
}

QString ConnectorDirectoryModel::storeError() const { return store_ ? store_->error().value_or(QString()) : QString(); }

void ConnectorDirectoryModel::setEntries(QList<ConnectorCatalog::Entry> entries) {
    entries_ = std::move(entries);
    refresh();
}

// The pointer leads into entries_ and holds only until setEntries() replaces that list; an unknown
// id gives null.
const ConnectorCatalog::Entry* ConnectorDirectoryModel::entry(const QString& id) const {
    for (const Entry& candidate : entries_)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

bool ConnectorDirectoryModel::isAdded(const ConnectorCatalog::Entry& entry) const {
    if (!store_) return false;
    const QList<Connector>& connectors = store_->connectors();
    return std::any_of(connectors.cbegin(), connectors.cend(),
                       [&entry](const Connector& connector) { return entry.isEntryOf(connector.transport); });
}

bool ConnectorDirectoryModel::isAdded(const QString& entryId) const {
    const Entry* found = entry(entryId);
    return found && isAdded(*found);
}

void ConnectorDirectoryModel::press(const QString& entryId) {
    const Entry* found = entry(entryId);
    if (!found || !store_) return;
    // This test comes before isAdded() so that a built-in entry can be pressed again once it is
    // stored; candidates() and ButtonEnabledRole make the same exception. The entry's transport
    // must be Builtin, or std::get throws.
    if (isBuiltin(*found)) return store_->addBuiltin(std::get<Connector::Builtin>(found->transport).kind);
    if (isAdded(*found)) return;
    if (isOAuth(*found)) return connect(*found);
    setSelected(entryId);
}

void ConnectorDirectoryModel::toggleTokenForm(const QString& entryId) {
    setSelected(selected_ == entryId ? QString() : entryId);
}

void ConnectorDirectoryModel::closeForm() { setSelected(QString()); }

void ConnectorDirectoryModel::connect(const ConnectorCatalog::Entry& entry) {
    if (!store_) return;
    // Each call to configuration() makes a fresh id, so one record serves both the add and the
    // test, which finds the connector by that id.
    const auto [record, headers] = entry.configuration(entry.name, QString(), false);
    if (const std::optional<QString> failure = ConnectorAdding::add(*store_, record, headers))
        return setError(*failure);
    setError(QString());
    ConnectorAdding::startTest(*store_, record.id);
}

QStringList ConnectorDirectoryModel::candidates() const {
    QStringList ids;
    for (const Entry& candidate : entries_)
        if (isBuiltin(candidate) || !isAdded(candidate)) ids.append(candidate.id);
    return ids;
}

QString ConnectorDirectoryModel::moved(const QString& focusedId, bool down) const {
    return ConnectorAdding::moved(candidates(), focusedId, down);
}

QVariant ConnectorDirectoryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    // Rows are looked up by id, not by position in entries_. setEntries() swaps the list before
    // refresh() updates the ids, so an id may briefly have no entry and then reads as empty.
    const Entry* found = entry(ids().at(index.row()));
    if (!found) return {};
    const bool added = isAdded(*found);
    switch (role) {
        case EntryIdRole: return found->id;
        case NameRole: return found->name;
        case DescriptionRole: return found->description;
        case IconRole: return found->icon;
        case AuthLineRole: return authLine(*found);
        case ButtonLabelRole:
            if (isBuiltin(*found)) return QStringLiteral("Connect");
            if (added) return QStringLiteral("Added");
            return isOAuth(*found) ? QStringLiteral("Connect") : QStringLiteral("Add");
        case ButtonEnabledRole: return isBuiltin(*found) || !added;
        case BuiltinRole: return isBuiltin(*found);
        case OffersTokenRole: return isOAuth(*found) && !added;
        // Once its connector is stored, an entry reports a closed form even while selected_ still
        // holds its id.
        case FormOpenRole: return selected_ == found->id && !added;
        default: return {};
    }
}

QHash<int, QByteArray> ConnectorDirectoryModel::roleNames() const {
    return {{EntryIdRole, "entryId"},
            {NameRole, "name"},
            {DescriptionRole, "description"},
            {IconRole, "icon"},
            {AuthLineRole, "authLine"},
            {ButtonLabelRole, "buttonLabel"},
            {ButtonEnabledRole, "buttonEnabled"},
            {BuiltinRole, "builtin"},
            {OffersTokenRole, "offersToken"},
            {FormOpenRole, "formOpen"}};
}

void ConnectorDirectoryModel::refresh() {
    QStringList ids;
    for (const Entry& candidate : entries_) ids.append(candidate.id);
    sync(ids);
}

void ConnectorDirectoryModel::setSelected(const QString& id) {
    if (selected_ == id) return;
    selected_ = id;
    emit selectedChanged();
    // FormOpenRole depends on selected_, so the rows are synced after the property signal.
    refresh();
}

void ConnectorDirectoryModel::setError(const QString& error) {
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}
