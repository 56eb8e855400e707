/*
 * Strict readers for JSON blobs in the user defaults. A caller fetches the bytes with blob, parses
 * them with array and picks values with the typed readers, which all go through member, so faults
 * in syntax, shape or type arrive as Error.
 */
#include "sessionrecords/StoredJson.h"

#include <limits>

#include "foundation/OutsideJson.h"
#include "foundation/UserDefaults.h"

namespace StoredJson {

std::optional<QByteArray> blob(const char* key) {
    const QVariant stored = UserDefaults::standard()->value(QLatin1String(key));
    if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
    return stored.toByteArray();
}

Json array(const QByteArray& bytes) {
    Json list;
    try {
        list = OutsideJson::parse<Json>(bytes);
    } catch (const Json::exception& failure) { throw Error(failure.what()); }
    if (!list.is_array()) throw Error("the stored value is not a list");
    return list;
}

const Json& member(const Json& object, const char* key, bool (Json::*is)() const noexcept) {
    // The order matters: at throws the library's own exception for an absent key, so contains must
    // come before it.
    if (!object.is_object() || !object.contains(key) || !(object.at(key).*is)())
        throw Error(std::string("\"") + key + "\" is missing or of the wrong type");
    return object.at(key);
}

QString text(const Json& object, const char* key) {
    return QString::fromStdString(member(object, key, &Json::is_string).get<std::string>());
}

bool flag(const Json& object, const char* key) { return member(object, key, &Json::is_boolean).get<bool>(); }

qint64 integer(const Json& object, const char* key) {
    const Json& value = member(object, key, &Json::is_number_integer);
    // Whole numbers include unsigned ones above the signed range. 9223372036854775807 passes; one
    // more would turn negative in the conversion below, so it throws. A value written as 2.0 is no
    // integer and already fails in member.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        throw Error(std::string("\"") + key + "\" is out of range");
    return value.get<qint64>();
}

}  // namespace StoredJson
