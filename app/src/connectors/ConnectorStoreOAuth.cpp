// The store's side of OAuth: the bearer token an OAuth connector's HTTP client sends (stored,
// refreshed shortly before it expires, or signed in through the browser during an interactive
// connect), storing a token set, hiding its secrets, and signing out.
#include "connectors/ConnectorStore.h"

#include "connectors/ConnectorJson.h"
#include "connectors/OAuthFuture.h"

#include <QPointer>

namespace {

constexpr qsizetype redactionLimit = 128;
constexpr double refreshMargin = 60;

QString tokensAccount(const QString& id) { return QStringLiteral("oauth:") + id + QStringLiteral(":tokens"); }

// An OAuth or keyring failure as the HTTP client passes it on.
MCPClientError clientErrorOf(const std::exception_ptr& error) {
    if (!error) return MCPClientError::cancelled();
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError& failure) {
        if (failure.kind == OAuthError::Kind::needsSignIn) return MCPClientError::needsSignIn();
        if (failure.kind == OAuthError::Kind::needsClientID) return MCPClientError::needsClientID();
        return MCPClientError::message(failure.description());
    } catch (const MCPClientError& failure) { return failure; } catch (const KeychainStorageError& failure) {
        return MCPClientError::other(failure.text);
    } catch (const std::exception& failure) { return MCPClientError::other(QString::fromUtf8(failure.what())); }
}

}  // namespace

void ConnectorStore::bearer(const QString& id, const QUuid& generation, const QString& resource, bool force,
                            const std::optional<QString>& challenge, bool interactive,
                            const std::optional<QString>& clientID, MCPDone<std::optional<QString>> done) {
    if (generations_.value(id) != generation) return done(MCPClientError::cancelled());
    const Connector* connector = find(id);
    if (!connector || !connector->enabled) return done(MCPClientError::cancelled());
    QPointer<ConnectorStore> self(this);
    // Stores a new token set, unless the store or the connect went away meanwhile, and gives its token.
    const auto stored = [self, id, generation, done](const QFuture<OAuthClient::Tokens>& future) {
        const OAuthOutcome<OAuthClient::Tokens> outcome = outcomeOf(future);
        if (!self) return done(MCPClientError::cancelled());
        if (!outcome.value) return done(clientErrorOf(outcome.error));
        try {
            self->saveTokens(*outcome.value, id, generation);
        } catch (...) { return done(clientErrorOf(std::current_exception())); }
        done(std::optional<QString>(outcome.value->access));
    };

    const auto account = connector->secretRefs.constFind(QStringLiteral("oauth:tokens"));
    if (account != connector->secretRefs.constEnd()) {
        OAuthClient::Tokens tokens;
        try {
            const std::optional<QString> text = oauth().read(*account);
            if (!text) return done(MCPClientError::needsSignIn());
            tokens = OAuthClient::Tokens::fromJson(ConnectorJson::parse(text->toUtf8()));
        } catch (...) { return done(clientErrorOf(std::current_exception())); }
        // Tokens belong to the address they were obtained for.
        if (tokens.resource != resource) return done(MCPClientError::needsSignIn());
        remember(tokens);
        if (!force && (!tokens.expiry || *tokens.expiry - OAuthClient::now() >= refreshMargin))
            return done(std::optional<QString>(tokens.access));
        return whenFinished(oauth().refresh(tokens, id), this, stored);
    }
    if (!force) return done(std::optional<QString>());
    // A browser sign-in only ever runs inside a connect that allows it, never for a chat's call.
    if (!interactive || !connecting_.contains(id)) return done(MCPClientError::needsSignIn());
    setStatus(id, Status::of(Status::Kind::signingIn));
    whenFinished(oauth().authorize(resource, challenge, clientID, openOAuthURL), this, stored);
}

void ConnectorStore::saveTokens(const OAuthClient::Tokens& tokens, const QString& id, const QUuid& generation) {
    if (generations_.value(id) != generation) throw MCPClientError::cancelled();
    const auto stored = std::find_if(connectors_.cbegin(), connectors_.cend(), [&id](const Connector& connector) {
        return connector.id == id && connector.enabled;
    });
    if (stored == connectors_.cend()) throw MCPClientError::cancelled();
    const QString account = tokensAccount(id);
    remember(tokens);
    oauth().write(account, QString::fromStdString(tokens.toJson().dump()));
    QList<Connector> edited = connectors_;
    Connector& record = edited[stored - connectors_.cbegin()];
    const bool hadTokens = record.secretRefs.contains(QStringLiteral("oauth:tokens"));
    record.secretRefs.insert(QStringLiteral("oauth:tokens"), account);
    record.secretRefs.insert(QStringLiteral("oauth:registration"), OAuthClient::registrationAccount(tokens.issuer));
    record.auth = Connector::OAuth{tokens.issuer};
    try {
        persist(edited);
    } catch (...) {
        // A first sign-in that could not be recorded leaves no token item behind.
        if (!hadTokens) oauth().remove(account);
        throw;
    }
}

void ConnectorStore::remember(const OAuthClient::Tokens& tokens) {
    for (const QString& secret : tokens.redactions())
        if (!oauthRedactions_.contains(secret)) oauthRedactions_.append(secret);
    if (oauthRedactions_.size() > redactionLimit) oauthRedactions_.remove(0, oauthRedactions_.size() - redactionLimit);
}

void ConnectorStore::signOut(const QString& id) {
    disconnect(id);
    const Connector* found = find(id);
    if (!found) return;
    Connector record = *found;
    try {
        for (auto ref = found->secretRefs.cbegin(); ref != found->secretRefs.cend(); ++ref) {
            // The client registration is shared by every connector of its issuer and outlives a sign-out.
            if (!ref.key().startsWith(QLatin1String("oauth:")) || ref.key() == QLatin1String("oauth:registration"))
                continue;
            oauth().remove(ref.value());
            record.secretRefs.remove(ref.key());
        }
        QList<Connector> edited = connectors_;
        std::replace_if(
            edited.begin(), edited.end(), [&id](const Connector& candidate) { return candidate.id == id; }, record);
        persist(edited);
    } catch (...) {
        setError(safeError(std::current_exception()));
        return;
    }
    setStatus(id, Status::of(Status::Kind::needsSignIn));
}
