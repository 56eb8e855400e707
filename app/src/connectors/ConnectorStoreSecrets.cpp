// The connector secrets in the keyring, and the redaction of every known secret from the texts the
// subsystem shows or keeps.
#include "connectors/ConnectorStore.h"

#include "connectors/ConnectorJson.h"

namespace {

const QString redactionMark = QStringLiteral("[redacted]");

bool isOAuthAccount(const QString& account) { return account.startsWith(QLatin1String("oauth:")); }

// The secrets inside a stored OAuth record: a token set's tokens and client secret, or a
// registration's client secret.
QStringList innerSecrets(const QString& stored) {
    try {
        const nlohmann::json value = ConnectorJson::parse(stored.toUtf8());
        try {
            return OAuthClient::Tokens::fromJson(value).redactions();
        } catch (const ConnectorJsonError&) {
            const std::optional<QString> clientSecret = OAuthClient::Registration::fromJson(value).clientSecret;
            return clientSecret ? QStringList{*clientSecret} : QStringList();
        }
    } catch (const ConnectorJsonError&) { return {}; }
}

QString replaced(QString text, const QStringList& secrets) {
    for (const QString& secret : secrets)
        if (!secret.isEmpty()) text.replace(secret, redactionMark);
    return text;
}

}  // namespace

QString ConnectorStore::secretService(const QString& account) {
    const QStringList pieces = account.split(QLatin1Char(':'));
    const QString prefix = QLatin1String(secretServicePrefix);
    if (pieces.first() == QLatin1String("oauth") && pieces.size() == 3 && pieces[2] == QLatin1String("tokens"))
        return prefix + pieces[1];
    if (pieces.first() == QLatin1String("oauth")) return prefix + account;
    return prefix + pieces.first();
}

KeychainQuery ConnectorStore::query(const QString& account) { return {secretService(account), account}; }

std::optional<QString> ConnectorStore::optionalSecret(SecretStore& keychain, const QString& account) {
    const std::optional<QByteArray> bytes =
        KeychainMigration::read(keychain, query(account), QLatin1String(legacySecretService));
    if (!bytes) return std::nullopt;
    std::optional<QString> text = SecretStore::text(*bytes);
    if (!text) throw MCPClientError::message(QStringLiteral("Connector secret is unavailable in the system keyring"));
    return text;
}

void ConnectorStore::setSecret(SecretStore& keychain, const QString& secret, const QString& account) {
    // The read moves an item left under the legacy service first, so the write replaces it.
    const bool existed = optionalSecret(keychain, account).has_value();
    const SecretStore::Result written = keychain.write(secretService(account), account, secret.toUtf8());
    if (written.kind != SecretStore::Result::Kind::failed) return;
    throw MCPClientError::message(existed ? QStringLiteral("Could not update connector secret in the system keyring")
                                          : QStringLiteral("Could not save connector secret in the system keyring"));
}

void ConnectorStore::deleteSecret(SecretStore& keychain, const QString& account) {
    for (const QString& service : {secretService(account), QString::fromLatin1(legacySecretService)}) {
        if (keychain.remove(service, account).kind == SecretStore::Result::Kind::failed)
            throw MCPClientError::message(QStringLiteral("Could not remove connector secret from the system keyring"));
    }
}

QString ConnectorStore::redacted(const QString& text) { return redactedAll({text}).first(); }

QStringList ConnectorStore::redactedAll(QStringList texts) {
    for (QString& text : texts) text = replaced(std::move(text), oauthRedactions_);
    // Taken before any read: a change while reading leaves what was read to be read again.
    const quint64 generation = keychain_->generation();
    if (knownSecrets_.generation != generation) knownSecrets_ = {generation, {}};
    const QList<Connector> connectors = connectors_;
    // Read together where the keyring can: one at a time they cost several round trips each.
    QList<SecretStore::Item> items;
    for (const Connector& connector : connectors)
        for (const QString& account : connector.secretRefs)
            if (!isOAuthAccount(account) && !knownSecrets_.byAccount.contains(account))
                items.append({secretService(account), account});
    const std::map<SecretStore::Item, QByteArray> read = keychain_->readTogether(items);
    for (const Connector& connector : connectors) {
        for (const QString& account : connector.secretRefs) {
            auto known = knownSecrets_.byAccount.constFind(account);
            if (known == knownSecrets_.byAccount.cend()) {
                const std::optional<QStringList> secrets = redactionSecrets(account, read);
                if (!secrets) continue;
                known = knownSecrets_.byAccount.insert(account, *secrets);
            }
            for (QString& text : texts) text = replaced(std::move(text), *known);
        }
    }
    return texts;
}

std::optional<QStringList> ConnectorStore::redactionSecrets(const QString& account,
                                                            const std::map<SecretStore::Item, QByteArray>& together) {
    std::optional<QString> secret;
    try {
        const auto found = together.find({secretService(account), account});
        if (found != together.end())
            secret = SecretStore::text(found->second);
        else
            secret = isOAuthAccount(account) ? oauth().read(account) : optionalSecret(*keychain_, account);
    } catch (const MCPClientError&) {
        // An item that is no text holds nothing to hide, until it changes.
        return QStringList();
    } catch (const KeychainStorageError&) { return std::nullopt; }
    if (!secret || secret->isEmpty()) return QStringList();
    QStringList secrets{*secret};
    if (isOAuthAccount(account)) secrets += innerSecrets(*secret);
    return secrets;
}

QString ConnectorStore::safeError(const MCPClientError& error) {
    // A cancellation and the JSON reader's own failure only pass through the client: their texts are
    // not the client's to show.
    switch (error.kind) {
        case MCPClientError::Kind::Message:
        case MCPClientError::Kind::NeedsSignIn:
        case MCPClientError::Kind::NeedsClientID:
        case MCPClientError::Kind::RpcError: return redacted(error.text);
        case MCPClientError::Kind::JsonReader:
        case MCPClientError::Kind::Cancelled:
        case MCPClientError::Kind::Other: break;
    }
    return redacted(QStringLiteral("Connector request failed"));
}

QString ConnectorStore::safeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError& failure) {
        return redacted(failure.description());
    } catch (const MCPClientError& failure) { return safeError(failure); } catch (...) {
        // Cancellations, keyring and system errors: their texts are not meant for the user.
    }
    return redacted(QStringLiteral("Connector request failed"));
}
