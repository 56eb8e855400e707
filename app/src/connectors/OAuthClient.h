#pragma once

#include "connectors/ConnectorTask.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

class OAuthSession;

// The failure of the OAuth client; description() is the text shown to the user.
struct OAuthError {
    enum class Kind { invalid, http, needsClientID, needsSignIn };

    Kind kind = Kind::invalid;
    QString message;  // invalid
    int status = 0;  // http
    std::optional<QByteArray> detail;  // http: "invalid_redirect_uri" when the server said so; never shown

    static OAuthError invalid(QString message) { return {Kind::invalid, std::move(message), 0, std::nullopt}; }
    static OAuthError http(int status, std::optional<QByteArray> detail = std::nullopt) {
        return {Kind::http, {}, status, std::move(detail)};
    }
    static OAuthError needsClientID() { return {Kind::needsClientID, {}, 0, std::nullopt}; }
    static OAuthError needsSignIn() { return {Kind::needsSignIn, {}, 0, std::nullopt}; }

    QString description() const;
};

// One prepared OAuth request: sent exactly as given.
struct OAuthHTTPRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutMs = 60000;
};

// The OAuth 2.1 client of the HTTP connectors, one per connector store, main thread only. It reaches
// the keyring only through the three actions it is given, which the connector code also calls itself
// to read, write and delete token records and secrets. Its asynchronous operations return futures
// that settle on the main thread; cancelling one is the cancellation error (a cancelled future).
class OAuthClient {
public:
    // One client registration with an authorization server.
    struct Registration {
        QString clientId;
        std::optional<QString> clientSecret;
        std::optional<QString> tokenEndpointAuthMethod;
        std::optional<QString> redirectUri;

        nlohmann::ordered_json toJson() const;
        // Fails with ConnectorJsonError; only "client_id" is required.
        static Registration fromJson(const nlohmann::json& object);
        bool operator==(const Registration&) const = default;
    };

    // The protected-resource metadata of an MCP server.
    struct ResourceMetadata {
        QString resource;
        QStringList authorizationServers;
        std::optional<QStringList> scopesSupported;

        static ResourceMetadata fromJson(const nlohmann::json& object);
    };

    // The authorization server's metadata (or OpenID configuration).
    struct ServerMetadata {
        QString issuer;
        QString authorizationEndpoint;
        QString tokenEndpoint;
        std::optional<QString> registrationEndpoint;
        std::optional<QStringList> codeChallengeMethodsSupported;

        static ServerMetadata fromJson(const nlohmann::json& object);
    };

    // A successful answer of the token endpoint.
    struct TokenResponse {
        QString accessToken;
        QString tokenType;
        std::optional<QString> refreshToken;
        std::optional<double> expiresIn;

        static TokenResponse fromJson(const nlohmann::json& object);
    };

    struct Discovery {
        ResourceMetadata resource;
        ServerMetadata server;
    };

    // The token record of one connector, kept in the keyring as JSON.
    struct Tokens {
        QString access;
        std::optional<QString> refresh;
        std::optional<double> expiry;  // seconds since 2001-01-01 00:00:00 UTC
        QString issuer;
        QString clientID;
        QString resource;
        QString tokenEndpoint;
        Registration registration;

        // The texts to hide in logs and messages: the access token, then the refresh token and the
        // client secret when present.
        QStringList redactions() const;
        nlohmann::ordered_json toJson() const;
        // Fails with ConnectorJsonError; every key but "refresh" and "expiry" is required.
        static Tokens fromJson(const nlohmann::json& object);
        bool operator==(const Tokens&) const = default;
    };

    // Keyring account → the stored text or nothing; throws the keyring helpers' errors.
    using Read = std::function<std::optional<QString>(const QString& account)>;
    // Keyring account and text: stores or replaces the item; throws.
    using Write = std::function<void(const QString& account, const QString& value)>;
    // Keyring account: removes the item; throws.
    using Delete = std::function<void(const QString& account)>;
    // Shows a sign-in address to the user; settles once it was handed over, or fails.
    using OpenURL = std::function<QFuture<void>(const QUrl& address)>;

    // A running refresh of one connector's tokens, under the UUID it was entered with; cancelling the
    // task cancels the refresh.
    struct Refresh {
        QUuid id;
        std::shared_ptr<ConnectorTask> task;
        QFuture<Tokens> tokens;
    };

    static constexpr qsizetype responseLimit = 1'048'576;

    OAuthClient(Read read, Write write, Delete remove);
    ~OAuthClient();
    OAuthClient(const OAuthClient&) = delete;
    OAuthClient& operator=(const OAuthClient&) = delete;

    const Read read;
    const Write write;
    const Delete remove;  // the delete action (`delete` is a C++ keyword)
    QHash<QString, Refresh> refreshes;  // connector id → its refresh in flight
    quint64 authorizationTimeoutNanoseconds = 120'000'000'000;

    // Signs a connector's MCP URL in through the browser within the authorization time-out and gives
    // its token set. The challenge is the WWW-Authenticate text of the 401 that asked for it.
    QFuture<Tokens> authorize(const QString& resource, const std::optional<QString>& challenge,
                              const std::optional<QString>& clientID, OpenURL openURL);
    // A new token set from the refresh token; one request per connector however many callers ask.
    // Fails only with needsSignIn or the cancellation error.
    QFuture<Tokens> refresh(const Tokens& tokens, const QString& connectorID);

    // Finds and checks the authorization server of an MCP URL.
    QFuture<Discovery> discover(const QString& resource, const std::optional<QString>& challenge);
    // The one rule for every OAuth address: an HTTPS URL with a host and without credentials or
    // fragment. Gives the text unchanged; throws OAuthError.
    static QString endpoint(const QString& text);
    // The resource_metadata address of the Bearer challenges in a WWW-Authenticate value; throws.
    static std::optional<QString> resourceMetadataURL(const std::optional<QString>& challenge);
    // The metadata candidates of a resource and of an issuer, in the order they are asked.
    static QStringList resourceCandidates(const QString& resource);
    static QStringList serverCandidates(const QString& issuer);

    // Sends a prepared request and gives the body of a 2xx answer (at most 1 MiB); any other status
    // fails with OAuthError::http.
    QFuture<QByteArray> request(const OAuthHTTPRequest& request);
    // The same, with the body decoded as a record.
    template <typename Record>
    QFuture<Record> request(const OAuthHTTPRequest& prepared);

    // The check of one request that reached the loopback server; gives its code or throws OAuthError.
    static QString callback(const QString& url, const QString& redirect, const QString& state);

    // The token request with the registration's client authentication.
    QFuture<TokenResponse> post(const QString& url, QMap<QString, QString> fields, const Registration& registration);
    static QByteArray form(const QMap<QString, QString>& fields);
    // The token answer's checks: an access token without white space, the bearer type, and a
    // lifetime that is finite and not negative.
    static bool acceptable(const TokenResponse& answer);
    static QString random();
    static QByteArray sha256(const QByteArray& bytes);
    static QString base64url(const QByteArray& bytes);
    // The keyring account of an issuer's client registration.
    static QString registrationAccount(const QString& issuer);
    // Seconds since 2001-01-01 00:00:00 UTC.
    static double now();

private:
    friend class OAuthSignIn;

    template <typename Record>
    QFuture<Record> firstMetadata(QStringList candidates);
    QFuture<Tokens> refreshed(const Tokens& tokens);

    std::unique_ptr<OAuthSession> session_;
};
