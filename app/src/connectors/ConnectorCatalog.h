#pragma once

#include "connectors/Connector.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <utility>
#include <variant>

// The ready-made connectors to well-known outside MCP servers, compiled in. It keeps no state and
// touches no file, network or keyring: it only makes records the connector store then checks.
namespace ConnectorCatalog {

// The release of Notion's own server run when a token is used instead of the hosted endpoint;
// pinned, so the command that runs is the one that was reviewed, not whatever is newest.
inline constexpr const char* notionServerPackage = "@notionhq/notion-mcp-server@2.5.2";

// How a token is asked for and where it goes.
struct Secret {
    // Sent as this request header, its value the prefix followed by the token.
    struct Header {
        QString name;
        QString prefix;
    };
    // Handed to a command connector as this environment variable.
    struct Env {
        QString name;
    };
    using Destination = std::variant<Header, Env>;

    Destination destination;
    QString label;
    QString help;
    QString createURL;
};

// The connector always needs this token.
struct TokenAuth {
    Secret secret;
};
struct NoAuth {};
// Signed in with the service account through OAuth.
struct OAuthAuth {};
// The built-in mail connector.
struct BuiltinAuth {};
using Auth = std::variant<TokenAuth, NoAuth, OAuthAuth, BuiltinAuth>;

using Headers = QList<QPair<QString, QString>>;

struct Entry {
    QString id;
    QString name;
    QString description;
    QString icon;
    Connector::Transport transport;
    Auth auth;
    QString category;
    std::optional<Secret> tokenAlternative;
    std::optional<Connector::Transport> tokenTransport;
    // Transports of connectors stored by earlier versions that are this entry too (Notion's
    // server before its release was pinned).
    QList<Connector::Transport> formerTransports;

    // The record for this entry and the header secrets that go with it. Name and token are used
    // unchanged; every call gives a fresh id.
    std::pair<Connector, Headers> configuration(const QString& name, const QString& token, bool useToken) const;
    // The token the form asks for: the entry's own, else its alternative, else none.
    const Secret* formSecret() const;
    // Whether a connector with this transport is this entry.
    bool isEntryOf(const Connector::Transport& transport) const;
};

// The eight entries in display order.
const QList<Entry>& entries();
// The brand icon of the first entry whose own transport matches, if any.
std::optional<QString> icon(const Connector::Transport& transport);

// The one rule for "the same server": HTTP with equal address texts (no normalisation), commands
// with an equal command and equal arguments in order (the environment is not compared), or both
// built in.
bool transportsMatch(const Connector::Transport& a, const Connector::Transport& b);

}  // namespace ConnectorCatalog
