#pragma once

// The JSON form of the delegation records: delegations.json and the request blocks. Keys
// equal the field names (a request's "owned_paths" and "max_rounds" excepted); optional
// values are left out when absent, and null reads as absent. Reading is strict: a missing
// required key or a wrong type anywhere fails the whole value.

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "delegation/Delegation.h"

// What could not be read, with the place of the failing value ("[0].status").
class DelegationDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace DelegationCoding {

nlohmann::ordered_json encode(const Delegation::Request& request);
nlohmann::ordered_json encode(const Delegation& delegation);
// A request object; throws DelegationDecodingError.
Delegation::Request decodeRequest(const nlohmann::ordered_json& value, const std::string& at = "request");
Delegation decode(const nlohmann::ordered_json& value, const std::string& at = "delegation");

// The file: one compact JSON array.
QByteArray encodeList(const QList<Delegation>& delegations);
// Throws DelegationDecodingError when the bytes are no array of readable delegations.
QList<Delegation> decodeList(const QByteArray& bytes);

}  // namespace DelegationCoding
