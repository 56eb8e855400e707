/*
 * Converts the OAuth records between JSON and their structs and words the client's errors. The two
 * metadata records and the token response can only be read here, while Registration and Tokens
 * also have a toJson(), whose keys must match the ones their fromJson() looks up. A Tokens record
 * carries its Registration as a nested object, so both are stored and restored together.
 */
#include "connectors/OAuthClient.h"

#include "connectors/ConnectorJson.h"

using namespace ConnectorJson;

namespace {

// An absent value leaves the key out instead of writing null, while a present but empty text is
// still written.
void putText(OrderedJson& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = value->toStdString();
}

// A null pointer from optional() becomes nullopt, not an empty list, so a caller can tell a list
// that was not given from one given empty.
std::optional<QStringList> optionalTextList(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    return value ? std::optional<QStringList>(textList(*value, key)) : std::nullopt;
}

// Integers and fractions both pass and come out as double, so 3600 gives 3600.0; a quoted "3600"
// or true throws instead of being converted.
std::optional<double> optionalNumber(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throw ConnectorJsonError(std::string("Wrong type for key \"") + key + "\"");
    return value->get<double>();
}

}  // namespace

QString OAuthError::description() const {
    switch (kind) {
        case Kind::invalid: return message;
        case Kind::http: return QStringLiteral("OAuth server returned HTTP %1").arg(status);
        case Kind::needsClientID: return QStringLiteral("This server needs a client ID");
        case Kind::needsSignIn: return QStringLiteral("Sign in again");
    }
    // Reached only with a value outside the enumerators; without a default case the compiler can
    // warn when a new kind is left out above.
    return message;
}

nlohmann::ordered_json OAuthClient::Registration::toJson() const {
    OrderedJson object = OrderedJson::object();
    object["client_id"] = clientId.toStdString();
    putText(object, "client_secret", clientSecret);
    putText(object, "token_endpoint_auth_method", tokenEndpointAuthMethod);
    putText(object, "redirect_uri", redirectUri);
    return object;
}

OAuthClient::Registration OAuthClient::Registration::fromJson(const nlohmann::json& value) {
    const Json& object = ConnectorJson::object(value, "registration");
    // The braces fill the fields by position, so this order must follow the struct's declaration:
    // two swapped optional texts would still compile and end up in each other's field.
    return {requiredText(object, "client_id"), optionalText(object, "client_secret"),
            optionalText(object, "token_endpoint_auth_method"), optionalText(object, "redirect_uri")};
}

OAuthClient::ResourceMetadata OAuthClient::ResourceMetadata::fromJson(const nlohmann::json& value) {
    const Json& object = ConnectorJson::object(value, "resource metadata");
    return {requiredText(object, "resource"),
            textList(required(object, "authorization_servers"), "authorization_servers"),
            optionalTextList(object, "scopes_supported")};
}

OAuthClient::ServerMetadata OAuthClient::ServerMetadata::fromJson(const nlohmann::json& value) {
    const Json& object = ConnectorJson::object(value, "server metadata");
    return {requiredText(object, "issuer"), requiredText(object, "authorization_endpoint"),
            requiredText(object, "token_endpoint"), optionalText(object, "registration_endpoint"),
            optionalTextList(object, "code_challenge_methods_supported")};
}

OAuthClient::TokenResponse OAuthClient::TokenResponse::fromJson(const nlohmann::json& value) {
    const Json& object = ConnectorJson::object(value, "token response");
    return {requiredText(object, "access_token"), requiredText(object, "token_type"),
            optionalText(object, "refresh_token"), optionalNumber(object, "expires_in")};
}

QStringList OAuthClient::Tokens::redactions() const {
    QStringList texts{access};
    if (refresh) texts.append(*refresh);
    if (registration.clientSecret) texts.append(*registration.clientSecret);
    return texts;
}

// These keys are the stored form. Renaming one here alone makes fromJson() miss it in newly
// written records; renaming it in both places makes records already stored unreadable.
nlohmann::ordered_json OAuthClient::Tokens::toJson() const {
    OrderedJson object = OrderedJson::object();
    object["access"] = access.toStdString();
    putText(object, "refresh", refresh);
    // Tests for presence, not for value, so an expiry of 0 is still written.
    if (expiry) object["expiry"] = *expiry;
    object["issuer"] = issuer.toStdString();
    object["clientID"] = clientID.toStdString();
    object["resource"] = resource.toStdString();
    object["tokenEndpoint"] = tokenEndpoint.toStdString();
    object["registration"] = registration.toJson();
    return object;
}

OAuthClient::Tokens OAuthClient::Tokens::fromJson(const nlohmann::json& value) {
    const Json& object = ConnectorJson::object(value, "tokens");
    // The list is evaluated from left to right, so with several bad keys the first one in this
    // order decides the error.
    return {requiredText(object, "access"),        optionalText(object, "refresh"),
            optionalNumber(object, "expiry"),      requiredText(object, "issuer"),
            requiredText(object, "clientID"),      requiredText(object, "resource"),
            requiredText(object, "tokenEndpoint"), Registration::fromJson(required(object, "registration"))};
}
