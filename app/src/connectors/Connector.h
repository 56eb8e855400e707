#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

// The connector programs that ship inside the application.
enum class BuiltinKind { gmail };

// One outside MCP tool server the user configured, as kept in connectors.json. It never holds a
// secret: `secretRefs` only names the keyring accounts of its header and environment values and tokens.
struct Connector {
    // A streamable-HTTP endpoint.
    struct Http {
        QString url;
        bool operator==(const Http&) const = default;
    };
    // A command line run as a child process speaking over its standard input and output. Once stored,
    // `env` is empty: its values live in the keyring, named in `secretRefs`.
    struct Stdio {
        QString command;
        QStringList args;
        QMap<QString, QString> env;
        bool operator==(const Stdio&) const = default;
    };
    struct Builtin {
        BuiltinKind kind = BuiltinKind::gmail;
        bool operator==(const Builtin&) const = default;
    };
    using Transport = std::variant<Http, Stdio, Builtin>;

    // Credentials, if any, are header and environment values in the keyring.
    struct HeadersAuth {
        bool operator==(const HeadersAuth&) const = default;
    };
    // Signed in with OAuth; the issuer is known once a sign-in succeeded.
    struct OAuth {
        std::optional<QString> issuer;
        bool operator==(const OAuth&) const = default;
    };
    struct NoAuth {
        bool operator==(const NoAuth&) const = default;
    };
    using AuthMode = std::variant<HeadersAuth, OAuth, NoAuth>;

    // Which chats see the connector's tools.
    struct AllChats {
        bool operator==(const AllChats&) const = default;
    };
    struct Agents {
        QStringList ids;
        bool operator==(const Agents&) const = default;
    };
    using Scope = std::variant<AllChats, Agents>;

    // What happens with calls of tools the server does not mark read-only.
    enum class WritePolicy { ask, allow, deny };

    // Where the record came from.
    struct Catalog {
        QString entryId;
        bool operator==(const Catalog&) const = default;
    };
    struct Imported {
        QString cli;
        bool operator==(const Imported&) const = default;
    };
    struct Manual {
        bool operator==(const Manual&) const = default;
    };
    using Source = std::variant<Catalog, Imported, Manual>;

    QString id;
    QString name;
    Transport transport;
    bool enabled = true;
    WritePolicy writePolicy = WritePolicy::ask;
    Scope scope = AllChats{};
    QMap<QString, QString> secretRefs;
    std::optional<QString> icon;
    std::optional<Source> source;
    AuthMode auth = HeadersAuth{};

    // The one-line description of the server: the host of an address, the command alone, or the
    // built-in program's name.
    QString summary() const;
    // The namespace of the connector's tools in the tool list chats see: the lower-cased name's runs of
    // letters, marks and numbers joined with "_"; empty for a name without any.
    QString slug() const;

    nlohmann::ordered_json toJson() const;
    // Fails with ConnectorJsonError.
    static Connector fromJson(const nlohmann::json& object);

    // connectors.json: one compact JSON array of records.
    static QByteArray encodeList(const QList<Connector>& connectors);
    static QList<Connector> decodeList(QByteArrayView bytes);

    bool operator==(const Connector&) const = default;
};
