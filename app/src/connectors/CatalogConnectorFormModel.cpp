/*
 * Holds the name and token typed for one directory entry and turns them into a stored connector.
 * The entry itself is not kept: entry() looks it up by entryId_ on each use, and the secret's
 * texts, canAdd() and add() build on that. Changing the directory or the entry id runs reset(), so
 * the two can be set in either order.
 */
#include "connectors/CatalogConnectorFormModel.h"

#include "connectors/ConnectorAdding.h"
#include "connectors/ConnectorDirectoryModel.h"

ConnectorDirectoryModel* CatalogConnectorFormModel::directory() const { return directory_; }

void CatalogConnectorFormModel::setDirectory(ConnectorDirectoryModel* directory) {
    if (directory_ == directory) return;
    directory_ = directory;
    reset();
}

void CatalogConnectorFormModel::setEntryId(const QString& entryId) {
    if (entryId_ == entryId) return;
    entryId_ = entryId;
    reset();
}

void CatalogConnectorFormModel::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    emit changed();
}

void CatalogConnectorFormModel::setToken(const QString& token) {
    if (token_ == token) return;
    token_ = token;
    emit changed();
}

// The entry's kind of authentication decides once the name is not blank: NoAuth needs nothing
// more, BuiltinAuth is refused, and any other kind, OAuth included, needs a token. A token of
// spaces only counts as missing.
bool CatalogConnectorFormModel::canAdd() const {
    const ConnectorCatalog::Entry* found = entry();
    if (!found || name_.trimmed().isEmpty()) return false;
    return std::visit(
        [this](const auto& auth) {
            using Auth = std::decay_t<decltype(auth)>;
            if constexpr (std::is_same_v<Auth, ConnectorCatalog::NoAuth>) return true;
            if constexpr (std::is_same_v<Auth, ConnectorCatalog::BuiltinAuth>) return false;
            return !token_.trimmed().isEmpty();
        },
        found->auth);
}

QString CatalogConnectorFormModel::secretLabel() const { return secret() ? secret()->label : QString(); }
QString CatalogConnectorFormModel::secretHelp() const { return secret() ? secret()->help : QString(); }
QString CatalogConnectorFormModel::createURL() const { return secret() ? secret()->createURL : QString(); }

bool CatalogConnectorFormModel::add() {
    const ConnectorCatalog::Entry* found = entry();
    if (!found || !canAdd()) return false;
    // canAdd() found an entry, so directory_ is not null here, but its store still may be.
    ConnectorStore* store = directory_->store();
    if (!store) return false;
    const bool useToken = std::holds_alternative<ConnectorCatalog::OAuthAuth>(found->auth);
    const auto [record, headers] = found->configuration(name_.trimmed(), token_.trimmed(), useToken);
    // On failure the form stays open with its name and token, so the user can try again.
    if (const std::optional<QString> failure = ConnectorAdding::add(*store, record, headers)) {
        setError(*failure);
        return false;
    }
    setToken(QString());
    directory_->closeForm();
    ConnectorAdding::startTest(*store, record.id);
    return true;
}

void CatalogConnectorFormModel::cancel() {
    setToken(QString());
    if (directory_) directory_->closeForm();
}

const ConnectorCatalog::Entry* CatalogConnectorFormModel::entry() const {
    return directory_ ? directory_->entry(entryId_) : nullptr;
}

const ConnectorCatalog::Secret* CatalogConnectorFormModel::secret() const {
    const ConnectorCatalog::Entry* found = entry();
    return found ? found->formSecret() : nullptr;
}

// Writes the fields directly so that changed() goes out once, when name and token both have their
// new values; the setters would announce a half-reset form. Without an entry the name becomes
// empty, which also makes canAdd() false.
void CatalogConnectorFormModel::reset() {
    const ConnectorCatalog::Entry* found = entry();
    name_ = found ? found->name : QString();
    token_.clear();
    emit entryChanged();
    emit changed();
    setError(QString());
}

void CatalogConnectorFormModel::setError(const QString& error) {
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}
