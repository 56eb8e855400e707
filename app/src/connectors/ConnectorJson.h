#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

// A record of a connector file that could not be read; the text says what was wrong.
class ConnectorJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one strict reader and writer of the connector files (connectors.json, connector-audit.json and
// the token records kept in the keyring): members of an exact JSON type, and tagged unions stored as
// an object with exactly one member named after the case, whose object holds the payload.
namespace ConnectorJson {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr const char* invalidUnion = "Invalid number of keys found, expected one.";

// The member, which must be present and not null.
const Json& required(const Json& object, const char* key);
// The member, or nothing when it is missing or null.
const Json* optional(const Json& object, const char* key);

QString text(const Json& value, const char* key);
bool boolean(const Json& value, const char* key);
QStringList textList(const Json& value, const char* key);
QMap<QString, QString> textMap(const Json& value, const char* key);
const Json& object(const Json& value, const char* key);

QString requiredText(const Json& object, const char* key);
std::optional<QString> optionalText(const Json& object, const char* key);

// The one member among `cases` present in the union object `value` (stored under `key`), with its (object) value; fails with `invalid`
// when not exactly one of them is there. Other members are ignored.
std::pair<std::string, const Json*> unionCase(const Json& value, const char* key,
                                              std::initializer_list<const char*> cases,
                                              const char* invalid = invalidUnion);
// The stored form of one union case.
OrderedJson unionValue(const char* caseName, OrderedJson payload = OrderedJson::object());

OrderedJson textMapJson(const QMap<QString, QString>& map);
OrderedJson textListJson(const QStringList& list);

// Parses a whole file's text; fails with the parser's message.
Json parse(QByteArrayView bytes);

// A file holding one compact JSON array of records, in list order.
template <typename Record>
QByteArray encodeArray(const QList<Record>& records) {
    OrderedJson array = OrderedJson::array();
    for (const Record& record : records) array.push_back(record.toJson());
    return QByteArray::fromStdString(array.dump());
}

// Reads such a file; one record that fails fails the whole file.
template <typename Record>
QList<Record> decodeArray(QByteArrayView bytes, const char* fileName) {
    const Json array = parse(bytes);
    if (!array.is_array()) throw ConnectorJsonError(std::string(fileName) + " holds no JSON array");
    QList<Record> records;
    for (const Json& record : array) records.append(Record::fromJson(record));
    return records;
}

}  // namespace ConnectorJson
