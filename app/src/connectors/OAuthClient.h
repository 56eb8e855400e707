#pragma once

#include "connectors/ConnectorTask.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

// The failure of the OAuth client; description() is the text shown to the user.
struct OAuthError {
    enum class Kind { invalid, http, needsClientID, needsSignIn };

    Kind kind = Kind::invalid;
    QString message;                     // invalid
    int status = 0;                      // http
    std::optional<QByteArray> body;      // http; never shown

    static OAuthError invalid(QString message) { return {Kind::invalid, std::move(message), 0, std::nullopt}; }
    static OAuthError http(int status, std::optional<QByteArray> body = std::nullopt) {
        return {Kind::http, {}, status, std::move(body)};
    }
    static OAuthError needsClientID() { return {Kind::needsClientID, {}, 0, std::nullopt}; }
    static OAuthError needsSignIn() { return {Kind::needsSignIn, {}, 0, std::nullopt}; }

    QString description() const;
};

// The OAuth 2.1 client of the HTTP connectors, one per connector store, main thread only. It reaches
// the keyring only through the three actions it is given, which the connector code also calls itself
// to read, write and delete token records and secrets.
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

    // A running refresh of one connector's tokens, under the UUID it was entered with.
    using Refresh = std::pair<QUuid, std::shared_ptr<ConnectorTask>>;

    OAuthClient(Read read, Write write, Delete remove)
        : read(std::move(read)), write(std::move(write)), remove(std::move(remove)) {}

    const Read read;
    const Write write;
    const Delete remove;  // the delete action (`delete` is a C++ keyword)
    QHash<QString, Refresh> refreshes;  // connector id → its refresh in flight
    quint64 authorizationTimeoutNanoseconds = 120'000'000'000;
};
