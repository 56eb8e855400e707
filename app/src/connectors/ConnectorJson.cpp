/*
 * Reads JSON values into Qt types by exact type, without conversion, and builds the ordered JSON
 * for writing. Reading goes in layers: required() and optional() find a member, text() and its
 * siblings check its type, and unionCase() picks the payload of a tagged union. A refusal leaves
 * as ConnectorJsonError, and parse() turns the JSON library's exceptions into it too.
 */
#include "connectors/ConnectorJson.h"

#include "foundation/OutsideJson.h"

namespace ConnectorJson {

namespace {

[[noreturn]] void wrongType(const char* key) {
    throw ConnectorJsonError(std::string("Wrong type for key \"") + key + "\"");
}

}  // namespace

const Json& required(const Json& object, const char* key) {
    // On a value that is not an object find() gives end(), so that case is reported as a missing
    // key. The returned reference points into the given object and must not outlive it.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) throw ConnectorJsonError(std::string("Missing key \"") + key + "\"");
    return *found;
}

const Json* optional(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

QString text(const Json& value, const char* key) {
    if (!value.is_string()) wrongType(key);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool boolean(const Json& value, const char* key) {
    if (!value.is_boolean()) wrongType(key);
    return value.get<bool>();
}

QStringList textList(const Json& value, const char* key) {
    if (!value.is_array()) wrongType(key);
    QStringList list;
    // Elements are checked under the list's own key: ["a", 1] stored as "args" fails with Wrong
    // type for key "args".
    for (const Json& element : value) list.append(text(element, key));
    return list;
}

QMap<QString, QString> textMap(const Json& value, const char* key) {
    QMap<QString, QString> map;
    for (const auto& [name, element] : object(value, key).items())
        map.insert(QString::fromStdString(name), text(element, key));
    return map;
}

const Json& object(const Json& value, const char* key) {
    if (!value.is_object()) wrongType(key);
    return value;
}

QString requiredText(const Json& object, const char* key) { return text(required(object, key), key); }

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = optional(object, key);
    return value ? std::optional<QString>(text(*value, key)) : std::nullopt;
}

std::pair<std::string, const Json*> unionCase(const Json& value, const char* key,
                                              std::initializer_list<const char*> cases, const char* invalid) {
    const Json& members = object(value, key);
    std::pair<std::string, const Json*> found{std::string(), nullptr};
    int count = 0;
    for (const char* name : cases) {
        const auto member = members.find(name);
        if (member == members.end()) continue;
        // The loop goes on after a match so that a second case is noticed. With cases "a" and "b",
        // an object holding both counts 2 and fails, while "a" beside an unlisted "c" counts 1 and
        // passes.
        ++count;
        found = {name, &*member};
    }
    if (count != 1) throw ConnectorJsonError(invalid);
    // The count of one guarantees that found.second is set. A null member counts as present above
    // and is refused here as a wrong type.
    object(*found.second, key);
    return found;
}

OrderedJson unionValue(const char* caseName, OrderedJson payload) {
    OrderedJson value = OrderedJson::object();
    value[caseName] = std::move(payload);
    return value;
}

OrderedJson textMapJson(const QMap<QString, QString>& map) {
    OrderedJson object = OrderedJson::object();
    // QMap iterates in key order and OrderedJson keeps insertion order, so equal maps give equal
    // text.
    for (auto it = map.cbegin(); it != map.cend(); ++it) object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

OrderedJson textListJson(const QStringList& list) {
    OrderedJson array = OrderedJson::array();
    for (const QString& element : list) array.push_back(element.toStdString());
    return array;
}

Json parse(QByteArrayView bytes) {
    try {
        return OutsideJson::parse<Json>(bytes);
    } catch (const Json::exception& error) { throw ConnectorJsonError(error.what()); }
}

}  // namespace ConnectorJson
