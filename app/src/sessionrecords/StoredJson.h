#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

// The strict reading of the session records kept as JSON blobs in the user defaults: every key
// is required with its type, and anything else makes the whole stored value unreadable.
namespace StoredJson {

using Json = nlohmann::json;
// Written in the records' own key order, never sorted.
using OrderedJson = nlohmann::ordered_json;

// Why a stored value could not be read.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description of data that decodes but breaks the records' rules.
inline constexpr const char* corruptData = "The data is not in the correct format.";

// The blob under `key` in the standard user defaults; a value of another type (text included)
// counts as absent.
std::optional<QByteArray> blob(const char* key);

// The bytes parsed as a JSON array.
Json array(const QByteArray& bytes);
// The member under `key` with the JSON type `is`.
const Json& member(const Json& object, const char* key, bool (Json::*is)() const noexcept);
QString text(const Json& object, const char* key);
bool flag(const Json& object, const char* key);
qint64 integer(const Json& object, const char* key);

inline std::string utf8(const QString& text) { return text.toStdString(); }
// Compact JSON bytes.
inline QByteArray bytes(const OrderedJson& value) { return QByteArray::fromStdString(value.dump()); }

}  // namespace StoredJson
