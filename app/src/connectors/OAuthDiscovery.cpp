/*
 * Finds the authorization server of an MCP resource in two steps: the resource's metadata names an
 * issuer, and the issuer's metadata names the endpoints. discover() takes the first address from
 * the challenge or from the well-known candidates, and firstMetadata() asks the candidates one
 * after another until one answers. Each step hands its cancellation hook to the request now
 * running, so cancelling the outer future stops whichever is in flight. Addresses pass endpoint()
 * before they are requested or handed on, and bad input ends as a failed future, not as an
 * exception out of discover().
 */
#include "connectors/OAuthClient.h"
#include "connectors/OAuthSession.h"
#include "connectors/OAuthURL.h"
#include "foundation/Graphemes.h"

#include <QRegularExpression>

namespace {

OAuthError invalid(const char* sentence) { return OAuthError::invalid(QString::fromLatin1(sentence)); }

// The challenge's parts between the commas outside quoted strings (quotes and escapes kept).
QStringList challengeParts(const QString& value) {
    // Cuts at a comma only outside quotes, so Bearer realm="a,b", scope="x" gives two parts, not
    // three. Blanks around a part stay and are trimmed by the caller.
    QStringList parts;
    const Graphemes characters(value);
    qsizetype start = 0;
    bool quoted = false;
    bool escaped = false;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // The character after a backslash is skipped unseen, so an escaped quote does not end the
        // quoted string.
        if (escaped) {
            escaped = false;
        } else if (quoted && characters.is(i, u'\\')) {
            escaped = true;
        } else if (characters.is(i, u'"')) {
            quoted = !quoted;
        } else if (!quoted && characters.is(i, u',')) {
            parts.append(characters.slice(start, i).toString());
            start = i + 1;
        }
    }
    // An unclosed quote would have swallowed the commas after it, so the whole challenge is
    // refused instead of being read with wrong borders.
    if (quoted || escaped) throw invalid("Malformed OAuth challenge");
    // The text after the last comma has no separator behind it; an empty challenge therefore gives
    // one empty part.
    parts.append(characters.from(start).toString());
    return parts;
}

// A quoted parameter value without its quotes, each backslash making the next character literal.
QString unquoted(const QString& value) {
    // An unquoted value is taken as it stands, backslashes included.
    if (!value.startsWith(u'"')) return value;
    if (value.size() < 2 || !value.endsWith(u'"')) throw invalid("Malformed OAuth challenge");
    const Graphemes characters(QStringView(value).sliced(1, value.size() - 2));
    QString result;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // Steps over the backslash and appends what follows it: "a\"b" becomes a"b, and a doubled
        // backslash becomes one.
        if (characters.is(i, u'\\') && i + 1 < characters.size())
            ++i;
        else if (characters.is(i, u'\\'))
            continue;
        result += characters.at(i);
    }
    return result;
}

// A well-known path beside a base URL: inserted before its path, or appended after it.
QString wellKnown(const OAuthURL& base, const QString& path, bool appended) {
    // A lone slash counts as no path, so a base with and without it gives the same address. For
    // the base path /mcp and the path /.well-known/x the result ends in /.well-known/x/mcp when
    // inserted and in /mcp/.well-known/x when appended.
    const QString basePath = base.path == QLatin1String("/") ? QString() : base.path;
    return base.origin() + (appended ? basePath + path : path + basePath);
}

}  // namespace

QString OAuthClient::endpoint(const QString& text) {
    const std::optional<OAuthURL> url = OAuthURL::split(text);
    if (!url || !url->hasAuthority || url->host.isEmpty() || url->user || url->password || url->fragment)
        throw invalid("Invalid OAuth endpoint");
    if (url->scheme != QLatin1String("https")) throw invalid("OAuth endpoints must use HTTPS");
    // Handing back the original text matters to discover(), which compares issuers as exact text.
    return text;
}

std::optional<QString> OAuthClient::resourceMetadataURL(const std::optional<QString>& challenge) {
    if (!challenge) return std::nullopt;
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // Tells whether the parameters being read belong to a Bearer challenge. It outlives a part
    // because only the first parameter carries the scheme name: in Basic realm="a", Bearer
    // realm="b", resource_metadata="u" the third part counts thanks to the second.
    bool bearer = false;
    std::optional<QString> found;
    for (const QString& rawPart : challengeParts(*challenge)) {
        const QString part = OAuthURL::trimmedBlanks(rawPart);
        const qsizetype equals = part.indexOf(u'=');
        if (equals < 0) {
            // Without an equals sign the part can only name a scheme, which governs the parameters
            // after it.
            bearer = part.toLower() == QLatin1String("bearer");
            continue;
        }
        // Looks only before the first equals sign, so further ones inside the value do no harm.
        // Two words are a scheme with its first parameter, one word is a further parameter of the
        // current scheme.
        const QStringList words = part.first(equals).split(whiteSpace, Qt::SkipEmptyParts);
        QString name;
        if (words.size() == 2) {
            bearer = words[0].toLower() == QLatin1String("bearer");
            if (!bearer) continue;
            name = words[1];
        } else if (words.size() == 1) {
            if (!bearer) continue;
            name = words[0];
        } else {
            continue;
        }
        if (name.toLower() != QLatin1String("resource_metadata")) continue;
        // A second address is refused even when it equals the first, rather than picking one of
        // them.
        if (found) throw invalid("Ambiguous OAuth resource metadata challenge");
        found = unquoted(OAuthURL::trimmedBlanks(QStringView(part).sliced(equals + 1)));
    }
    return found;
}

QStringList OAuthClient::resourceCandidates(const QString& resource) {
    const std::optional<OAuthURL> url = OAuthURL::split(resource);
    if (!url) return {};
    const QString path = QStringLiteral("/.well-known/oauth-protected-resource");
    QStringList candidates{wellKnown(*url, path, false)};
    const QString root = url->origin() + path;
    // For a resource without a path both forms are the same address, which is then asked once.
    if (root != candidates.first()) candidates.append(root);
    return candidates;
}

QStringList OAuthClient::serverCandidates(const QString& issuer) {
    const std::optional<OAuthURL> url = OAuthURL::split(issuer);
    if (!url) return {};
    QStringList candidates{wellKnown(*url, QStringLiteral("/.well-known/oauth-authorization-server"), false),
                           wellKnown(*url, QStringLiteral("/.well-known/openid-configuration"), false)};
    const QString appended = wellKnown(*url, QStringLiteral("/.well-known/openid-configuration"), true);
    // Without an issuer path the appended form equals the second candidate, leaving two; with a
    // path such as /t there are three.
    if (!candidates.contains(appended)) candidates.append(appended);
    return candidates;
}

template <typename Record>
QFuture<Record> OAuthClient::firstMetadata(QStringList candidates) {
    // Also the way out for an address that could not be split, since the candidate functions then
    // return an empty list.
    if (candidates.isEmpty()) {
        OAuthPromise<Record> failed;
        failed.fail(invalid("OAuth metadata is unavailable"));
        return failed.future();
    }
    const QString candidate = candidates.takeFirst();
    QFuture<Record> fetched;
    try {
        fetched = request<Record>({"GET", endpoint(candidate), {}, {}, 60000});
    } catch (const OAuthError& error) {
        OAuthPromise<Record> failed;
        failed.fail(error);
        return failed.future();
    }
    return follow<Record>(
        fetched, session_.get(), [this, candidates](OAuthOutcome<Record> outcome, OAuthPromise<Record> done) {
            if (outcome.error && !candidates.isEmpty()) {
                try {
                    // Rethrown only to look at the error's type. Just a 404 or 405 moves on to the
                    // next candidate; any other failure, and the last candidate's own, falls
                    // through and settles the result unchanged.
                    std::rethrow_exception(outcome.error);
                } catch (const OAuthError& error) {
                    if (error.kind == OAuthError::Kind::http && (error.status == 404 || error.status == 405)) {
                        QFuture<Record> next = firstMetadata<Record>(candidates);
                        // The hook set by follow() covers only the request that has just ended, so
                        // the next one needs its own.
                        done.onCancelled(session_.get(), [next]() mutable { next.cancel(); });
                        return whenFinished(next, session_.get(),
                                            [done](QFuture<Record> ended) { done.settle(outcomeOf(ended)); });
                    }
                } catch (...) {}
            }
            done.settle(outcome);
        });
}

QFuture<OAuthClient::Discovery> OAuthClient::discover(const QString& resource,
                                                      const std::optional<QString>& challenge) {
    QStringList candidates;
    try {
        endpoint(resource);
        const std::optional<QString> address = resourceMetadataURL(challenge);
        // An address from the challenge is the sole candidate: if it fails, the well-known places
        // are not tried.
        candidates = address ? QStringList{endpoint(*address)} : resourceCandidates(resource);
    } catch (const OAuthError& error) {
        OAuthPromise<Discovery> failed;
        failed.fail(error);
        return failed.future();
    }
    return follow<Discovery>(
        firstMetadata<ResourceMetadata>(candidates), session_.get(),
        [this, resource](OAuthOutcome<ResourceMetadata> found, OAuthPromise<Discovery> done) {
            // Passes on a cancellation too, as an outcome with neither value nor error.
            if (!found.value) return done.settle({std::nullopt, found.error});
            const ResourceMetadata metadata = *found.value;
            QString issuer;
            try {
                // Compared as exact text, so a mere trailing slash of difference is a mismatch.
                if (metadata.resource != resource || metadata.authorizationServers.isEmpty())
                    throw invalid("OAuth metadata does not identify this MCP resource");
                // Only the first server listed is used; the others are not tried when it fails.
                issuer = endpoint(metadata.authorizationServers.first());
                if (OAuthURL::split(issuer)->query) throw invalid("Invalid OAuth issuer");
            } catch (const OAuthError& error) { return done.fail(error); }
            QFuture<ServerMetadata> server = firstMetadata<ServerMetadata>(serverCandidates(issuer));
            done.onCancelled(session_.get(), [server]() mutable { server.cancel(); });
            whenFinished(server, session_.get(), [done, metadata, issuer](QFuture<ServerMetadata> ended) {
                const OAuthOutcome<ServerMetadata> outcome = outcomeOf(ended);
                if (!outcome.value) return done.settle({std::nullopt, outcome.error});
                const ServerMetadata& server = *outcome.value;
                try {
                    if (server.issuer != issuer) throw invalid("OAuth issuer metadata mismatch");
                    // A missing list counts as no support, the same as a list without S256.
                    if (!server.codeChallengeMethodsSupported ||
                        !server.codeChallengeMethodsSupported->contains(QStringLiteral("S256")))
                        throw invalid("This OAuth server does not advertise PKCE S256");
                    endpoint(server.authorizationEndpoint);
                    endpoint(server.tokenEndpoint);
                    if (server.registrationEndpoint) endpoint(*server.registrationEndpoint);
                } catch (const OAuthError& error) { return done.fail(error); }
                done.resolve({metadata, server});
            });
        });
}
