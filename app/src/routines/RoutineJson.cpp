/*
 * Translates routines to and from JSON field by field. Encoding builds ordered objects, so keys
 * keep the order in which they are assigned. Decoding checks that a field is present and of the
 * right type before reading it, and the first problem leaves through fail() as an exception, which
 * is how decodeList yields either the whole list or nothing. Unknown keys are ignored.
 */
#include "routines/RoutineJson.h"

#include <array>
#include <cmath>
#include <limits>

#include "foundation/OutsideJson.h"
#include "foundation/ReferenceDate.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& reason) { throw RoutineJsonError(reason); }

// The reference points into `object`, so it is good only while the parsed document lives.
const Json& required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) fail(std::string("Missing key \"") + key + "\"");
    return *found;
}

QString textAt(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) fail(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value.get<std::string>());
}

QDateTime dateOf(const Json& value, const char* key) {
    if (!value.is_number()) fail(std::string("\"") + key + "\" is not a number");
    return ReferenceDate::from(value.get<double>());
}

// A whole number, also when written with a zero fraction; no hour or weekday lies beyond an int.
int wholeNumberAt(const Json& object, const char* key) {
    const Json& value = required(object, key);
    // A value that is no number becomes NaN, which differs even from itself, so the first test
    // below rejects it together with fractions: 7.0 passes as 7, while 7.5 and "7" fail. The range
    // tests come before the cast because converting a double beyond int is undefined.
    const double number = value.is_number() ? value.get<double>() : std::nan("");
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        fail(std::string("\"") + key + "\" is not an integer");
    return int(number);
}

// The order must match the alternatives of Cadence's variant: encode picks the name by
// value.index(), and the switch in decodeCadence builds the case from the same position.
constexpr std::array<const char*, 5> caseNames{"manual", "once", "hourly", "daily", "weekly"};

}  // namespace

OrderedJson RoutineJson::encode(const Routine::Cadence& cadence) {
    // Manual and hourly add nothing, so they store as {"hourly":{}}, while Monday at seven becomes
    // {"weekly":{"weekday":2,"hour":7}}.
    OrderedJson payload = OrderedJson::object();
    if (const auto* once = std::get_if<Routine::Once>(&cadence.value)) payload["_0"] = ReferenceDate::seconds(once->at);
    if (const auto* daily = std::get_if<Routine::Daily>(&cadence.value)) payload["hour"] = daily->hour;
    if (const auto* weekly = std::get_if<Routine::Weekly>(&cadence.value)) {
        payload["weekday"] = weekly->weekday;
        payload["hour"] = weekly->hour;
    }
    OrderedJson encoded = OrderedJson::object();
    encoded[caseNames[cadence.value.index()]] = payload;
    return encoded;
}

OrderedJson RoutineJson::encode(const Routine& routine) {
    OrderedJson encoded = OrderedJson::object();
    encoded["id"] = routine.id.toStdString();
    encoded["agentId"] = routine.agentId.toStdString();
    encoded["name"] = routine.name.toStdString();
    encoded["prompt"] = routine.prompt.toStdString();
    encoded["cadence"] = encode(routine.cadence);
    encoded["enabled"] = routine.enabled;
    // A routine that has not run gets no key at all; decode reads a missing key and a null alike
    // as "not yet run".
    if (routine.lastRunAt) encoded["lastRunAt"] = ReferenceDate::seconds(*routine.lastRunAt);
    encoded["createdAt"] = ReferenceDate::seconds(routine.createdAt);
    return encoded;
}

Routine::Cadence RoutineJson::decodeCadence(const Json& value) {
    if (!value.is_object()) fail("\"cadence\" is not an object");
    std::optional<size_t> found;
    // The scan goes on after a match, so an object holding both "daily" and "weekly" fails instead
    // of silently taking the first.
    for (size_t index = 0; index < caseNames.size(); ++index) {
        if (!value.contains(caseNames[index])) continue;
        if (found) fail("Invalid number of keys found, expected one.");
        found = index;
    }
    if (!found) fail("Invalid number of keys found, expected one.");
    const Json& payload = value.at(caseNames[*found]);
    if (!payload.is_object()) fail(std::string("\"") + caseNames[*found] + "\" is not an object");
    switch (*found) {
        case 0: return {Routine::Manual{}};
        case 1: return {Routine::Once{dateOf(required(payload, "_0"), "_0")}};
        case 2: return {Routine::Hourly{}};
        case 3: return {Routine::Daily{wholeNumberAt(payload, "hour")}};
        // Just index 4, weekly, can arrive here, since `found` stays within caseNames.
        default: return {Routine::Weekly{wholeNumberAt(payload, "weekday"), wholeNumberAt(payload, "hour")}};
    }
}

Routine RoutineJson::decode(const Json& value) {
    if (!value.is_object()) fail("A routine is not an object");
    Routine routine;
    routine.id = textAt(value, "id");
    routine.agentId = textAt(value, "agentId");
    routine.name = textAt(value, "name");
    routine.prompt = textAt(value, "prompt");
    routine.cadence = decodeCadence(required(value, "cadence"));
    const Json& enabled = required(value, "enabled");
    if (!enabled.is_boolean()) fail("\"enabled\" is not a Boolean");
    routine.enabled = enabled.get<bool>();
    if (const auto lastRun = value.find("lastRunAt"); lastRun != value.end() && !lastRun->is_null())
        routine.lastRunAt = dateOf(*lastRun, "lastRunAt");
    routine.createdAt = dateOf(required(value, "createdAt"), "createdAt");
    return routine;
}

QByteArray RoutineJson::encodeList(const QList<Routine>& routines) {
    OrderedJson list = OrderedJson::array();
    for (const Routine& routine : routines) list.push_back(encode(routine));
    return QByteArray::fromStdString(list.dump());
}

QList<Routine> RoutineJson::decodeList(const QByteArray& bytes) {
    const Json parsed = OutsideJson::parse<Json>(bytes, false);
    // Malformed bytes show up as a discarded value, turned here into the same exception type as
    // the other failures.
    if (parsed.is_discarded()) fail("The data is not valid JSON");
    if (!parsed.is_array()) fail("The routines are not a list");
    QList<Routine> routines;
    for (const Json& value : parsed) routines.append(decode(value));
    return routines;
}
