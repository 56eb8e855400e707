/*
 * Holds the built-in list of connectors a user can pick and turns a picked entry into a connector
 * record. The list is built once and shared; configuration combines an entry with the user's name
 * and token, choosing the transport, the sign-in mode and the place the token goes. The matching
 * functions work the other way, from a configured transport back to an entry or its icon, and all
 * compare through transportsMatch.
 */
#include "connectors/ConnectorCatalog.h"

#include <QUuid>

namespace ConnectorCatalog {

namespace {

Connector::Transport http(const char* url) { return Connector::Http{QString::fromLatin1(url)}; }

// The prefix has to end with its own space, because configuration joins it straight to the token:
// "Bearer " and "abc" give "Bearer abc".
Secret bearerSecret(const char* label, const char* help, const char* createURL, const char* prefix = "Bearer ") {
    return Secret{Secret::Header{QStringLiteral("Authorization"), QString::fromLatin1(prefix)},
                  QString::fromUtf8(label), QString::fromUtf8(help), QString::fromLatin1(createURL)};
}

// The -y option lets npx install the package without asking, which matters for a child process
// whose standard input carries the protocol.
Connector::Stdio notionCommand(const QString& package) {
    return Connector::Stdio{QStringLiteral("npx"), {QStringLiteral("-y"), package}, {}};
}

// Entries are filled by position. The last three values are the optional token alternative, the
// transport used with that token, and former transports still recognised as this entry. List order
// matters to icon, where the first match wins.
QList<Entry> makeEntries() {
    const char* cloudflareTokens = "https://dash.cloudflare.com/profile/api-tokens";
    QList<Entry> list;
    // With TokenAuth the token is required, so configuration uses this secret whatever useToken
    // says.
    list.append(
        Entry{QStringLiteral("github"),
              QStringLiteral("GitHub"),
              QStringLiteral("Work with repositories, issues and pull requests"),
              QStringLiteral("brand:github"),
              http("https://api.githubcopilot.com/mcp/"),
              TokenAuth{bearerSecret("Personal access token", "Choose access to the repositories you want to use",
                                     "https://github.com/settings/personal-access-tokens")},
              QStringLiteral("Development"),
              std::nullopt,
              std::nullopt,
              {}});
    // OAuth is the default here; choosing the token keeps the same address and sends the
    // Authorization header with this server's own prefix.
    list.append(
        Entry{QStringLiteral("sentry"),
              QStringLiteral("Sentry"),
              QStringLiteral("Investigate errors and performance issues"),
              QStringLiteral("brand:sentry"),
              http("https://mcp.sentry.dev/mcp"),
              OAuthAuth{},
              QStringLiteral("Development"),
              bearerSecret("User auth token", "Grant org:read, project:read/write, team:read/write and event:write",
                           "https://sentry.io/settings/account/api/auth-tokens/", "Sentry-Bearer "),
              std::nullopt,
              {}});
    list.append(Entry{QStringLiteral("cloudflare-docs"),
                      QStringLiteral("Cloudflare docs"),
                      QStringLiteral("Search Cloudflare documentation"),
                      QStringLiteral("brand:cloudflare"),
                      http("https://docs.mcp.cloudflare.com/mcp"),
                      NoAuth{},
                      QStringLiteral("Documentation"),
                      std::nullopt,
                      std::nullopt,
                      {}});
    list.append(
        Entry{QStringLiteral("cloudflare-bindings"),
              QStringLiteral("Cloudflare bindings"),
              QStringLiteral("Manage Workers storage, AI and compute resources"),
              QStringLiteral("brand:cloudflare"),
              http("https://bindings.mcp.cloudflare.com/mcp"),
              OAuthAuth{},
              QStringLiteral("Infrastructure"),
              bearerSecret("API token", "Grant access to the Workers resources you want to manage", cloudflareTokens),
              std::nullopt,
              {}});
    list.append(Entry{QStringLiteral("cloudflare-observability"),
                      QStringLiteral("Cloudflare observability"),
                      QStringLiteral("Inspect Workers logs and analytics"),
                      QStringLiteral("brand:cloudflare"),
                      http("https://observability.mcp.cloudflare.com/mcp"),
                      OAuthAuth{},
                      QStringLiteral("Infrastructure"),
                      bearerSecret("API token", "Grant read access to Workers logs and analytics", cloudflareTokens),
                      std::nullopt,
                      {}});
    list.append(Entry{QStringLiteral("linear"),
                      QStringLiteral("Linear"),
                      QStringLiteral("Manage issues, projects and team workflows"),
                      QStringLiteral("brand:linear"),
                      http("https://mcp.linear.app/mcp"),
                      OAuthAuth{},
                      QStringLiteral("Productivity"),
                      bearerSecret("API key", "Create a personal API key in Security & access",
                                   "https://linear.app/settings/account/security"),
                      std::nullopt,
                      {}});
    // The only entry whose token changes the transport: OAuth uses the HTTP address, while a token
    // goes into an environment variable and so needs the npx command. The bare package name is
    // listed as a former transport so that records using it still belong to this entry.
    list.append(Entry{QStringLiteral("notion"),
                      QStringLiteral("Notion"),
                      QStringLiteral("Search and update pages in your workspace"),
                      QStringLiteral("brand:notion"),
                      http("https://mcp.notion.com/mcp"),
                      OAuthAuth{},
                      QStringLiteral("Productivity"),
                      Secret{Secret::Env{QStringLiteral("NOTION_TOKEN")}, QStringLiteral("Integration token"),
                             QStringLiteral("Share the pages with your integration; requires Node.js and npx"),
                             QStringLiteral("https://www.notion.so/profile/integrations")},
                      notionCommand(QString::fromLatin1(notionServerPackage)),
                      {notionCommand(QStringLiteral("@notionhq/notion-mcp-server"))}});
    // Neither a token nor OAuth applies, so configuration gives this entry NoAuth.
    list.append(Entry{QStringLiteral("gmail"),
                      QStringLiteral("Gmail"),
                      QStringLiteral("Read, search, draft and send mail"),
                      QStringLiteral("brand:gmail"),
                      Connector::Builtin{BuiltinKind::gmail},
                      BuiltinAuth{},
                      QStringLiteral("Communication"),
                      std::nullopt,
                      std::nullopt,
                      {}});
    return list;
}

}  // namespace

// Each call makes a record with a fresh id, so configuring one entry twice gives two separate
// connectors. The token is used as given, with no trimming or check for emptiness.
std::pair<Connector, Headers> Entry::configuration(const QString& name, const QString& token, bool useToken) const {
    Connector connector;
    connector.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    connector.name = name;
    // An entry without a separate token transport keeps its usual one, and only the way of signing
    // in differs.
    connector.transport = useToken && tokenTransport ? *tokenTransport : transport;
    connector.enabled = true;
    connector.writePolicy = Connector::WritePolicy::ask;
    connector.scope = Connector::AllChats{};
    connector.icon = icon;
    connector.source = Connector::Catalog{id};

    std::optional<Secret> secret;
    // A required token wins over useToken; otherwise the alternative counts only when asked for,
    // and may itself be absent.
    if (const auto* always = std::get_if<TokenAuth>(&auth))
        secret = always->secret;
    else if (useToken)
        secret = tokenAlternative;

    Headers headers;
    if (!secret) {
        // OAuth is chosen only when the entry offers it and no token was asked for. Asking for a
        // token on an entry that has none ends as NoAuth, even if the entry supports OAuth.
        if (std::holds_alternative<OAuthAuth>(auth) && !useToken)
            connector.auth = Connector::OAuth{};
        else
            connector.auth = Connector::NoAuth{};
        return {connector, headers};
    }
    // This mode covers environment secrets as well as headers, so a token for a command line is
    // marked the same way.
    connector.auth = Connector::HeadersAuth{};
    if (const auto* header = std::get_if<Secret::Header>(&secret->destination)) {
        // A header secret is returned beside the record and never placed in it, so the caller has
        // to hand both to the store.
        headers.append({header->name, header->prefix + token});
    } else if (auto* stdio = std::get_if<Connector::Stdio>(&connector.transport)) {
        // The transport is the record's own copy, so the shared catalog entry stays untouched.
        // Until it is stored, the record carries the token in plain form in `env`.
        stdio->env.insert(std::get<Secret::Env>(secret->destination).name, token);
    }
    return {connector, headers};
}

// The pointer leads into this entry and lasts only as long as the entry does; null means that no
// token can be entered.
const Secret* Entry::formSecret() const {
    if (const auto* always = std::get_if<TokenAuth>(&auth)) return &always->secret;
    return tokenAlternative ? &*tokenAlternative : nullptr;
}

// Checks the usual transport, then the token one, then the former ones, so a record is recognised
// whichever way it was set up.
bool Entry::isEntryOf(const Connector::Transport& candidate) const {
    if (transportsMatch(candidate, transport)) return true;
    if (tokenTransport && transportsMatch(candidate, *tokenTransport)) return true;
    return std::any_of(formerTransports.cbegin(), formerTransports.cend(),
                       [&candidate](const Connector::Transport& former) { return transportsMatch(candidate, former); });
}

// The static list is built on the first call and lives until the program ends, so references and
// pointers into it stay valid.
const QList<Entry>& entries() {
    static const QList<Entry> list = makeEntries();
    return list;
}

// Compares with each entry's usual transport only; token and former transports are not consulted,
// unlike in isEntryOf.
std::optional<QString> icon(const Connector::Transport& transport) {
    for (const Entry& entry : entries())
        if (transportsMatch(transport, entry.transport)) return entry.icon;
    return std::nullopt;
}

// Addresses must be equal character for character, so a trailing slash makes a difference. For
// commands the environment is left out: stored records have it emptied, and a token there does not
// change which server is meant.
bool transportsMatch(const Connector::Transport& a, const Connector::Transport& b) {
    if (const auto* left = std::get_if<Connector::Http>(&a)) {
        const auto* right = std::get_if<Connector::Http>(&b);
        return right && left->url == right->url;
    }
    if (const auto* left = std::get_if<Connector::Stdio>(&a)) {
        const auto* right = std::get_if<Connector::Stdio>(&b);
        return right && left->command == right->command && left->args == right->args;
    }
    // Here `a` can only be a built-in. The kind is not compared, which holds while BuiltinKind has
    // a single value; a second one would need a comparison here.
    return std::holds_alternative<Connector::Builtin>(b);
}

}  // namespace ConnectorCatalog
