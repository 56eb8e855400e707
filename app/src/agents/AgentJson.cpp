/*
 * Converts agents to JSON text and back through nlohmann's conversion hooks. Writing uses ordered
 * JSON so that keys keep the order they are assigned in. Reading parses the bytes, then from_json
 * checks each value's type with the small helpers before converting it. Refusals go through fail,
 * so a caller of decode can catch AgentJsonError for malformed text and for a badly shaped record
 * alike.
 */
#include "agents/AgentJson.h"

#include <cmath>
#include <limits>

#include "foundation/OutsideJson.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Being noreturn lets a function such as integer end in a call to it without a return value.
[[noreturn]] void fail(const std::string& reason) { throw AgentJsonError(reason); }

// The value under `key`, or null when the key is missing: the optional keys read both alike.
const Json& valueAt(const Json& object, const char* key) {
    // Static because a reference to it is returned. A default-made value is null, so a required
    // key that is absent fails the type check of its reader: without "id", text reports that "id"
    // is not a string.
    static const Json missing;
    const auto found = object.find(key);
    return found == object.end() ? missing : *found;
}

QString text(const Json& value, const char* key) {
    if (!value.is_string()) fail(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value.get<std::string>());
}

// Absent and null give none, but a present value of another type still throws: a model of 5 is
// refused, not ignored.
std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json& value = valueAt(object, key);
    return value.is_null() ? std::nullopt : std::optional<QString>(text(value, key));
}

// Accepts 3 and 3.0 as 3, and refuses 3.5, "3" and true.
qint64 integer(const Json& value, const char* key) {
    if (value.is_number_integer()) {
        // Without this check 9223372036854775808, one above the largest qint64, would turn
        // negative in the conversion below.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            fail(std::string("\"") + key + "\" is out of range");
        return value.get<qint64>();
    }
    // A number written with a fraction is an integer only when the fraction is zero.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies just under 2^63 (about 9.22e18), beyond which the cast is undefined. NaN
        // fails the first comparison because it equals nothing, and infinity fails the second.
        if (std::trunc(number) == number && std::abs(number) < 9.2e18) return qint64(number);
    }
    fail(std::string("\"") + key + "\" is not an integer");
}

// Takes one of two shapes: {"anyone": {}} or {"agents": {"_0": ["id1", "id2"]}}. askersJson writes
// the same two, so both functions must change together.
Agent::Grants::Askers askersFrom(const Json& value) {
    if (!value.is_object()) fail("\"askers\" is not an object");
    const bool anyone = value.contains("anyone");
    const bool agents = value.contains("agents");
    // The flags are equal when both keys are there or neither is; exactly one must be. Other keys
    // are ignored.
    if (anyone == agents) fail("Invalid number of keys found, expected one.");
    if (anyone) {
        if (!value.at("anyone").is_object()) fail("\"anyone\" is not an object");
        return Agent::Grants::Askers::anyone();
    }
    const Json& nested = value.at("agents");
    if (!nested.is_object() || !nested.contains("_0")) fail("\"agents\" has no \"_0\"");
    const Json& ids = nested.at("_0");
    if (!ids.is_array()) fail("\"_0\" is not a list");
    QStringList list;
    for (const Json& id : ids) list.append(text(id, "_0"));
    return Agent::Grants::Askers::only(list);
}

Agent::Grants grantsFrom(const Json& value) {
    if (!value.is_object()) fail("\"grants\" is not an object");
    const Json& canBeAsked = valueAt(value, "canBeAsked");
    if (!canBeAsked.is_boolean()) fail("\"canBeAsked\" is not a boolean");
    // Once grants are given, both keys are required: absent askers arrive as null and askersFrom
    // refuses them.
    return {canBeAsked.get<bool>(), askersFrom(valueAt(value, "askers"))};
}

// An unset agents list means anyone; a set one is written out even when it is empty, so the two
// cases stay distinct in the file.
OrderedJson askersJson(const Agent::Grants::Askers& askers) {
    OrderedJson object = OrderedJson::object();
    if (!askers.agents) {
        object["anyone"] = OrderedJson::object();
        return object;
    }
    OrderedJson ids = OrderedJson::array();
    for (const QString& id : *askers.agents) ids.push_back(id.toStdString());
    // Indexing a null value with a key makes it an object, so this one line creates the "agents"
    // object and its "_0" entry.
    object["agents"]["_0"] = std::move(ids);
    return object;
}

}  // namespace

void to_json(OrderedJson& json, const Agent& agent) {
    json = OrderedJson::object();
    json["id"] = agent.id.toStdString();
    json["name"] = agent.name.toStdString();
    json["brief"] = agent.brief.toStdString();
    json["engine"] = agent.engine.toStdString();
    // An unset optional leaves its key out instead of writing null; optionalText reads either back
    // as none.
    if (agent.model) json["model"] = agent.model->toStdString();
    if (agent.homePath) json["homePath"] = agent.homePath->toStdString();
    json["color"] = agent.color;
    json["createdAt"] = agent.createdAt;
    json["face"] = Agent::rawValue(agent.face).toStdString();
    json["grants"]["canBeAsked"] = agent.grants.canBeAsked;
    json["grants"]["askers"] = askersJson(agent.grants.askers);
}

// Fills a local agent and moves it over at the end, so a throw halfway leaves the caller's agent
// as it was. Keys it doesn't know are ignored.
void from_json(const Json& json, Agent& agent) {
    if (!json.is_object()) fail("an agent is not an object");
    Agent read;
    read.id = text(valueAt(json, "id"), "id");
    read.name = text(valueAt(json, "name"), "name");
    read.brief = text(valueAt(json, "brief"), "brief");
    read.engine = text(valueAt(json, "engine"), "engine");
    read.model = optionalText(json, "model");
    read.homePath = optionalText(json, "homePath");
    read.color = integer(valueAt(json, "color"), "color");
    const Json& createdAt = valueAt(json, "createdAt");
    // Any JSON number will do, so a whole 5 is read as 5.0.
    if (!createdAt.is_number()) fail("\"createdAt\" is not a number");
    read.createdAt = createdAt.get<double>();
    // Without a face, or without grants below, the value a new Agent starts with stays. A face
    // that is given but not known is an error, not a fallback.
    if (const std::optional<QString> face = optionalText(json, "face")) {
        const std::optional<Agent::Face> known = Agent::faceFromRawValue(*face);
        if (!known) fail("unknown face \"" + face->toStdString() + "\"");
        read.face = *known;
    }
    if (const Json& grants = valueAt(json, "grants"); !grants.is_null()) read.grants = grantsFrom(grants);
    agent = std::move(read);
}

namespace AgentJson {

QByteArray encode(const QList<Agent>& agents) {
    OrderedJson list = OrderedJson::array();
    // The agent becomes JSON implicitly here, through to_json above.
    for (const Agent& agent : agents) list.push_back(agent);
    return QByteArray::fromStdString(list.dump());
}

QList<Agent> decode(const QByteArray& bytes) {
    Json list;
    try {
        // The library's own parse errors are rethrown as AgentJsonError, the type AgentStore
        // catches when it loads.
        list = OutsideJson::parse<Json>(bytes);
    } catch (const Json::exception& error) { fail(error.what()); }
    if (!list.is_array()) fail("the file is not a list");
    QList<Agent> agents;
    for (const Json& object : list) agents.append(object.get<Agent>());
    return agents;
}

}  // namespace AgentJson
