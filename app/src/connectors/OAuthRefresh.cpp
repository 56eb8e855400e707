/*
 * Renews a connector's tokens and lets callers who ask at the same time share one running refresh.
 * refresh() starts the work or joins the entry in refreshes, then gives each caller a separate
 * promise fed by the shared task. refreshed() checks the old tokens, posts them and builds the
 * renewed set, which it hands back without storing it.
 */
#include "connectors/OAuthClient.h"
#include "connectors/OAuthSession.h"

QFuture<OAuthClient::Tokens> OAuthClient::refresh(const Tokens& tokens, const QString& connectorID) {
    // A caller that joins a running refresh gets that result; the tokens it passed are then not
    // used.
    if (!refreshes.contains(connectorID)) {
        QFuture<Tokens> task = refreshed(tokens);
        const QUuid id = QUuid::createUuid();
        refreshes.insert(connectorID, {id, std::make_shared<ConnectorTask>([task]() mutable { task.cancel(); }), task});
        whenFinished(task, session_.get(), [this, connectorID, id](const QFuture<Tokens>&) {
            const auto entry = refreshes.constFind(connectorID);
            // The id tells this refresh from a later one under the same connector, whose entry
            // must stay.
            if (entry != refreshes.constEnd() && entry->id == id) refreshes.erase(entry);
        });
    }
    // Every caller waits on a future of its own: cancelling one caller leaves the refresh running.
    OAuthPromise<Tokens> caller;
    caller.onCancelled(session_.get(), [caller] { caller.cancel(); });
    whenFinished(refreshes.value(connectorID).tokens, session_.get(),
                 [caller](const QFuture<Tokens>& task) { caller.settle(outcomeOf(task)); });
    return caller.future();
}

QFuture<OAuthClient::Tokens> OAuthClient::refreshed(const Tokens& tokens) {
    OAuthPromise<Tokens> failed;
    if (!tokens.refresh || tokens.refresh->isEmpty()) {
        failed.fail(OAuthError::needsSignIn());
        return failed.future();
    }
    // The result is dropped: the call serves to throw on an unacceptable address before the
    // refresh token is sent.
    try {
        endpoint(tokens.tokenEndpoint);
    } catch (const OAuthError&) {
        failed.fail(OAuthError::needsSignIn());
        return failed.future();
    }
    const QMap<QString, QString> fields{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                        {QStringLiteral("refresh_token"), *tokens.refresh},
                                        {QStringLiteral("resource"), tokens.resource}};
    return follow<Tokens>(post(tokens.tokenEndpoint, fields, tokens.registration), session_.get(),
                          [tokens](OAuthOutcome<TokenResponse> answer, OAuthPromise<Tokens> done) {
                              if (answer.cancelled()) return done.cancel();
                              if (!answer.value || !acceptable(*answer.value))
                                  return done.fail(OAuthError::needsSignIn());
                              // The copy keeps what the answer may omit, such as the old refresh
                              // token.
                              Tokens renewed = tokens;
                              renewed.access = answer.value->accessToken;
                              if (answer.value->refreshToken) renewed.refresh = answer.value->refreshToken;
                              // A lifetime of 3600 gives now() + 3600; without one the old expiry
                              // is cleared, as it belonged to the old access token.
                              renewed.expiry = answer.value->expiresIn
                                                   ? std::optional<double>(now() + *answer.value->expiresIn)
                                                   : std::nullopt;
                              renewed.clientID = tokens.registration.clientId;
                              done.resolve(renewed);
                          });
}
