/*
 * Converts connectors to JSON and back, and derives a short summary and a slug from them. Each
 * variant field has a pair of helpers, one ending in Json that writes the active alternative as a
 * named case and one ending in From that reads it. The two must agree on case names and payload
 * keys, or a saved connector can no longer be loaded. toJson() and fromJson() put these helpers
 * together for one record, and the list functions do the same for an array. Input that does not
 * fit is reported by exception, so no half-read connector is returned.
 */
#include "connectors/Connector.h"

#include "connectors/ConnectorJson.h"

#include <QUrl>

using namespace ConnectorJson;

namespace {

// Joins several lambdas into one object whose call operators all take part in overload resolution,
// so std::visit picks the lambda by the alternative's type. An alternative with no matching lambda
// does not compile, which points to the places to extend when a variant grows. There is no
// deduction guide, so this needs the aggregate deduction of C++20.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

const char* writePolicyText(Connector::WritePolicy policy) {
    switch (policy) {
        case Connector::WritePolicy::ask: return "ask";
        case Connector::WritePolicy::allow: return "allow";
        case Connector::WritePolicy::deny: return "deny";
    }
    // Reached only for a value outside the enumerators; it is then written as the policy that
    // asks.
    return "ask";
}

// Reverses writePolicyText() by trying each policy in turn, so the spellings stand in one place:
// "deny" fails against "ask" and "allow", then matches. The comparison is exact, so "Ask" throws.
// A new policy must join this list too, or it would be written but refused on reading.
Connector::WritePolicy writePolicyFrom(const QString& text) {
    for (const auto policy : {Connector::WritePolicy::ask, Connector::WritePolicy::allow, Connector::WritePolicy::deny})
        if (text == QLatin1String(writePolicyText(policy))) return policy;
    throw ConnectorJsonError("Unknown write policy \"" + text.toStdString() + "\"");
}

// The built-in case does not look at the kind and writes "gmail" each time, so a second kind needs
// a change both here and in transportFrom().
OrderedJson transportJson(const Connector::Transport& transport) {
    return std::visit(
        Overloaded{
            [](const Connector::Http& http) { return unionValue("http", {{"url", http.url.toStdString()}}); },
            [](const Connector::Stdio& stdio) {
                OrderedJson payload = OrderedJson::object();
                payload["command"] = stdio.command.toStdString();
                payload["args"] = textListJson(stdio.args);
                payload["env"] = textMapJson(stdio.env);
                return unionValue("stdio", std::move(payload));
            },
            [](const Connector::Builtin&) { return unionValue("builtin", {{"_0", "gmail"}}); },
        },
        transport);
}

Connector::Transport transportFrom(const Json& value) {
    const auto [name, payload] = unionCase(value, "transport", {"http", "stdio", "builtin"}, "Invalid transport");
    if (name == "http") return Connector::Http{requiredText(*payload, "url")};
    if (name == "stdio") {
        Connector::Stdio stdio{requiredText(*payload, "command"), textList(required(*payload, "args"), "args"), {}};
        // Unlike args, env may be absent and then stays empty, although transportJson() writes it
        // each time.
        if (const Json* env = optional(*payload, "env")) stdio.env = textMap(*env, "env");
        return stdio;
    }
    // By elimination this is the "builtin" case. Any kind other than "gmail" throws instead of
    // being loaded as something else.
    if (requiredText(*payload, "_0") != QLatin1String("gmail"))
        throw ConnectorJsonError("Unknown built-in connector \"" + requiredText(*payload, "_0").toStdString() + "\"");
    return Connector::Builtin{BuiltinKind::gmail};
}

OrderedJson authJson(const Connector::AuthMode& auth) {
    return std::visit(Overloaded{
                          [](const Connector::HeadersAuth&) { return unionValue("headers"); },
                          [](const Connector::OAuth& oauth) {
                              OrderedJson payload = OrderedJson::object();
                              // The key is left out when there is no issuer, so that reading can
                              // tell an unset issuer from a given one.
                              if (oauth.issuer) payload["issuer"] = oauth.issuer->toStdString();
                              return unionValue("oauth", std::move(payload));
                          },
                          [](const Connector::NoAuth&) { return unionValue("none"); },
                      },
                      auth);
}

Connector::AuthMode authFrom(const Json& value) {
    const auto [name, payload] = unionCase(value, "auth", {"headers", "oauth", "none"});
    if (name == "headers") return Connector::HeadersAuth{};
    if (name == "oauth") return Connector::OAuth{optionalText(*payload, "issuer")};
    return Connector::NoAuth{};
}

// Agents with an empty list is still written as "agents", so a connector limited to no agent does
// not turn into one for all chats.
OrderedJson scopeJson(const Connector::Scope& scope) {
    return std::visit(
        Overloaded{
            [](const Connector::AllChats&) { return unionValue("allChats"); },
            [](const Connector::Agents& agents) { return unionValue("agents", {{"_0", textListJson(agents.ids)}}); },
        },
        scope);
}

Connector::Scope scopeFrom(const Json& value) {
    const auto [name, payload] = unionCase(value, "scope", {"allChats", "agents"});
    if (name == "allChats") return Connector::AllChats{};
    return Connector::Agents{textList(required(*payload, "_0"), "_0")};
}

OrderedJson sourceJson(const Connector::Source& source) {
    return std::visit(Overloaded{
                          [](const Connector::Catalog& catalog) {
                              return unionValue("catalog", {{"_0", catalog.entryId.toStdString()}});
                          },
                          [](const Connector::Imported& imported) {
                              return unionValue("imported", {{"_0", imported.cli.toStdString()}});
                          },
                          [](const Connector::Manual&) { return unionValue("manual"); },
                      },
                      source);
}

// The entry id and CLI name are taken as plain text; whether they still match a known entry or CLI
// is not checked here.
Connector::Source sourceFrom(const Json& value) {
    const auto [name, payload] = unionCase(value, "source", {"catalog", "imported", "manual"});
    if (name == "catalog") return Connector::Catalog{requiredText(*payload, "_0")};
    if (name == "imported") return Connector::Imported{requiredText(*payload, "_0")};
    return Connector::Manual{};
}

// Letters, marks and numbers of any script count, so "é" and "½" pass while "_", "-" and emoji
// separate words. Marks are included so that an accent stored as its own code point does not split
// a word.
bool isSlugCharacter(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other: return true;
        default: return false;
    }
}

}  // namespace

QString Connector::summary() const {
    return std::visit(Overloaded{
                          [](const Http& http) {
                              // Only the host is shown, which leaves path and query out of the
                              // text. A value without a scheme, such as "mcp/server", parses as a
                              // relative URL with no host and so gives "Invalid URL".
                              const QUrl url(http.url, QUrl::StrictMode);
                              return url.isValid() && !url.host().isEmpty() ? url.host()
                                                                            : QStringLiteral("Invalid URL");
                          },
                          [](const Stdio& stdio) { return stdio.command; },
                          [](const Builtin&) { return QStringLiteral("Built-in \u00B7 Gmail"); },
                      },
                      transport);
}

// Lowercases the name and joins its runs of slug characters with one underscore: "My Server (v2)!"
// gives "my", "server" and "v2", so "my_server_v2". Slugs are not unique, since "A-B" and "a b"
// both give "a_b", and a name of punctuation only gives an empty one.
QString Connector::slug() const {
    QStringList pieces;
    QString piece;
    // Walks whole code points, because a letter outside the basic plane is two QChars and neither
    // half has a letter's category.
    for (const char32_t codePoint : name.toLower().toUcs4()) {
        if (isSlugCharacter(codePoint)) {
            piece += QString::fromUcs4(&codePoint, 1);
        } else if (!piece.isEmpty()) {
            // The check for an empty piece above makes a run of separators count as one and drops
            // leading ones.
            pieces.append(piece);
            piece.clear();
        }
    }
    // A name that ends in a slug character has no separator after it to store the last piece.
    if (!piece.isEmpty()) pieces.append(piece);
    return pieces.join(QLatin1Char('_'));
}

nlohmann::ordered_json Connector::toJson() const {
    OrderedJson object = OrderedJson::object();
    object["id"] = id.toStdString();
    object["name"] = name.toStdString();
    object["transport"] = transportJson(transport);
    object["enabled"] = enabled;
    object["writePolicy"] = writePolicyText(writePolicy);
    object["scope"] = scopeJson(scope);
    object["secretRefs"] = textMapJson(secretRefs);
    // Icon and source are left out when unset, while the other keys are written each time. The
    // ordered object keeps the keys in the sequence of these lines.
    if (icon) object["icon"] = icon->toStdString();
    if (source) object["source"] = sourceJson(*source);
    object["auth"] = authJson(auth);
    return object;
}

// Keys read through required() or requiredText() must be there; icon, source and auth may be
// missing. Without auth the connector keeps the default its type gives that field, so a record
// that lacks the key still loads.
Connector Connector::fromJson(const nlohmann::json& value) {
    const Json& record = ConnectorJson::object(value, "connector");
    Connector connector;
    connector.id = requiredText(record, "id");
    connector.name = requiredText(record, "name");
    connector.transport = transportFrom(required(record, "transport"));
    connector.enabled = boolean(required(record, "enabled"), "enabled");
    connector.writePolicy = writePolicyFrom(requiredText(record, "writePolicy"));
    connector.scope = scopeFrom(required(record, "scope"));
    connector.secretRefs = textMap(required(record, "secretRefs"), "secretRefs");
    connector.icon = optionalText(record, "icon");
    if (const Json* source = optional(record, "source")) connector.source = sourceFrom(*source);
    if (const Json* auth = optional(record, "auth")) connector.auth = authFrom(*auth);
    return connector;
}

QByteArray Connector::encodeList(const QList<Connector>& connectors) { return encodeArray(connectors); }

QList<Connector> Connector::decodeList(QByteArrayView bytes) {
    return decodeArray<Connector>(bytes, "connectors.json");
}
