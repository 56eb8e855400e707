/*
 * Converts delegation records to JSON and back, with one encode and one decode function per nested
 * type. Decoding descends from the list to a delegation and on to its requests, status,
 * verification runs and reviews, and each step extends the `at` path, so an error names the exact
 * value that failed. The small readers in the unnamed namespace check a value's type before taking
 * it and report through fail, which throws. Nothing is returned from a partly read record. A field
 * added to a record needs a line in both its encoder and its decoder, under the same key.
 */
#include "delegation/DelegationCoding.h"

#include <cmath>
#include <limits>

#include "foundation/OutsideJson.h"
#include "foundation/ReferenceDate.h"

namespace {

using json = nlohmann::ordered_json;

// Being noreturn lets callers use a failed check as the end of a path: member may be dereferenced
// when the key is required, and integer needs no return after its last call.
[[noreturn]] void fail(const std::string& at, const std::string& what) {
    throw DelegationDecodingError(at + ": " + what);
}

// Finds a key and treats a null value like a missing one. With `required` true the result is never
// a null pointer, which is why callers dereference it directly; with false they must test it. The
// pointer refers into `object`, so it is good only while that JSON value lives and stays
// unchanged.
const json* member(const json& object, const char* key, const std::string& at, bool required) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) fail(at + "." + key, "required value is missing");
        return nullptr;
    }
    return &*found;
}

QString text(const json& value, const std::string& at) {
    if (!value.is_string()) fail(at, "expected text");
    return QString::fromStdString(value.get<std::string>());
}

// Reads a whole number within low and high, both included. A number written with a fraction part
// is accepted if that part is zero: 3.0 reads as 3, while 3.5 is refused. Callers pass a `high`
// that is not negative, since it is also compared as an unsigned value.
std::int64_t integer(const json& value, const std::string& at, std::int64_t low, std::int64_t high) {
    if (value.is_number_integer()) {
        // The parser stores integers without a minus sign as unsigned. This test must come before
        // the signed read below, where 18446744073709551615 would turn into -1 and pass as an
        // ordinary number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(high))
            fail(at, "number out of range");
        const std::int64_t number = value.get<std::int64_t>();
        if (number < low || number > high) fail(at, "number out of range");
        return number;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) != number || number < double(low) || number > double(high))
            fail(at, "expected a whole number");
        return std::int64_t(number);
    }
    fail(at, "expected a number");
}

constexpr std::int64_t int64Low = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64High = std::numeric_limits<std::int64_t>::max();

bool flag(const json& value, const std::string& at) {
    if (!value.is_boolean()) fail(at, "expected true or false");
    return value.get<bool>();
}

// One entry that is not text fails the whole list, and its index goes into the path, as in
// "verify[2]". An empty array is accepted and gives an empty list.
QStringList texts(const json& value, const std::string& at) {
    if (!value.is_array()) fail(at, "expected a list");
    QStringList list;
    for (std::size_t index = 0; index < value.size(); ++index)
        list.append(text(value[index], at + "[" + std::to_string(index) + "]"));
    return list;
}

// Takes integers as well as fractions, because a time that falls on a whole second may be written
// without a decimal point.
QDateTime time(const json& value, const std::string& at) {
    if (!value.is_number()) fail(at, "expected a time");
    return ReferenceDate::from(value.get<double>());
}

// Hands back the same reference it was given, so the check can stand inside an expression or alone
// as a statement. Decoders run it before looking up keys, so a value of the wrong type is reported
// as such and not as a missing key.
const json& object(const json& value, const std::string& at) {
    if (!value.is_object()) fail(at, "expected an object");
    return value;
}

QString requiredText(const json& value, const char* key, const std::string& at) {
    return text(*member(value, key, at, true), at + "." + key);
}

// Absent and null both give nullopt, but a value that is present with another type still throws.
// Empty text is a present value and stays distinct from nullopt.
std::optional<QString> optionalText(const json& value, const char* key, const std::string& at) {
    const json* found = member(value, key, at, false);
    return found ? std::optional<QString>(text(*found, at + "." + key)) : std::nullopt;
}

json textList(const QStringList& list) {
    json array = json::array();
    for (const QString& entry : list) array.push_back(entry.toStdString());
    return array;
}

// Leaves the key out altogether when there is no value, which optionalText reads back as nullopt.
void putOptional(json& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = value->toStdString();
}

// Writes an object with a single key, the name of the kind, whose value is an object holding what
// that kind carries. Kinds that carry nothing still get an empty object, because decodeStatus
// insists on one. `status.text` is stored as "verdict" for ready and as "reason" for failed.
json encodeStatus(const Delegation::Status& status) {
    json payload = json::object();
    if (status.kind == Delegation::Status::changesRequested) payload["round"] = status.round;
    if (status.kind == Delegation::Status::ready) payload["verdict"] = status.text.toStdString();
    if (status.kind == Delegation::Status::failed) payload["reason"] = status.text.toStdString();
    json encoded = json::object();
    encoded[Delegation::Status::name(status.kind).toStdString()] = payload;
    return encoded;
}

Delegation::Status decodeStatus(const json& value, const std::string& at) {
    object(value, at);
    std::optional<Delegation::Status::Kind> found;
    int cases = 0;
    // Walks the enum by number, so briefing must stay its first kind and discarded its last, with
    // no gaps between them; a kind placed outside that range would not be recognised when read.
    for (int kind = Delegation::Status::briefing; kind <= Delegation::Status::discarded; ++kind)
        if (value.contains(Delegation::Status::name(Delegation::Status::Kind(kind)).toStdString())) {
            found = Delegation::Status::Kind(kind);
            ++cases;
        }
    // Only known names are counted. An object with two of them is ambiguous and one with none has
    // no kind, so both are refused; an unknown key beside a single known one is ignored.
    if (cases != 1) fail(at, "Invalid number of keys found, expected one.");
    const std::string name = Delegation::Status::name(*found).toStdString();
    const json& payload = object(value.at(name), at + "." + name);
    // Sets only the kind; the round and text keep their defaults unless the kind found carries
    // them.
    Delegation::Status status{*found};
    const std::string inner = at + "." + name;
    if (*found == Delegation::Status::changesRequested)
        status.round = integer(*member(payload, "round", inner, true), inner + ".round", int64Low, int64High);
    if (*found == Delegation::Status::ready) status.text = requiredText(payload, "verdict", inner);
    if (*found == Delegation::Status::failed) status.text = requiredText(payload, "reason", inner);
    return status;
}

json encodeRun(const Delegation::VerificationRun& run) {
    json commands = json::array();
    for (const Delegation::CommandRun& command : run.commands) {
        json encoded = json::object();
        encoded["id"] = command.id.toStdString();
        encoded["command"] = command.command.toStdString();
        // A command without an exit code gets no "code" key, which keeps that state apart from an
        // exit code of 0.
        if (command.code) encoded["code"] = *command.code;
        encoded["output"] = command.output.toStdString();
        encoded["timedOut"] = command.timedOut;
        commands.push_back(encoded);
    }
    json encoded = json::object();
    encoded["id"] = run.id.toStdString();
    encoded["round"] = run.round;
    encoded["at"] = ReferenceDate::seconds(run.at);
    encoded["commands"] = commands;
    return encoded;
}

// Reads the run's own fields first, then its commands in stored order. Any unreadable command
// throws and discards the run with it.
Delegation::VerificationRun decodeRun(const json& value, const std::string& at) {
    object(value, at);
    Delegation::VerificationRun run;
    run.id = requiredText(value, "id", at);
    run.round = integer(*member(value, "round", at, true), at + ".round", int64Low, int64High);
    run.at = time(*member(value, "at", at, true), at + ".at");
    const json& commands = *member(value, "commands", at, true);
    if (!commands.is_array()) fail(at + ".commands", "expected a list");
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const std::string place = at + ".commands[" + std::to_string(index) + "]";
        const json& command = object(commands[index], place);
        Delegation::CommandRun decoded;
        decoded.id = requiredText(command, "id", place);
        decoded.command = requiredText(command, "command", place);
        if (const json* code = member(command, "code", place, false))
            decoded.code = std::int32_t(integer(*code, place + ".code", std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()));
        decoded.output = requiredText(command, "output", place);
        decoded.timedOut = flag(*member(command, "timedOut", place, true), place + ".timedOut");
        run.commands.append(decoded);
    }
    return run;
}

json encodeReview(const Delegation::Review& review) {
    json encoded = json::object();
    encoded["id"] = review.id.toStdString();
    encoded["round"] = review.round;
    encoded["engine"] = review.engine.toStdString();
    putOptional(encoded, "verdict", review.verdict);
    encoded["findings"] = review.findings.toStdString();
    encoded["at"] = ReferenceDate::seconds(review.at);
    return encoded;
}

// The verdict is the one field that may be missing here; findings must be present, though they may
// be empty text.
Delegation::Review decodeReview(const json& value, const std::string& at) {
    object(value, at);
    Delegation::Review review;
    review.id = requiredText(value, "id", at);
    review.round = integer(*member(value, "round", at, true), at + ".round", int64Low, int64High);
    review.engine = requiredText(value, "engine", at);
    review.verdict = optionalText(value, "verdict", at);
    review.findings = requiredText(value, "findings", at);
    review.at = time(*member(value, "at", at, true), at + ".at");
    return review;
}

// Reads a required array by calling `decode` with each element and its path, as in
// "[0].reviews[1]". T appears only in the return type, so callers have to name it.
template <class T, class Decode>
QList<T> list(const json& value, const char* key, const std::string& at, Decode decode) {
    const json& array = *member(value, key, at, true);
    if (!array.is_array()) fail(at + "." + key, "expected a list");
    QList<T> decoded;
    for (std::size_t index = 0; index < array.size(); ++index)
        decoded.append(decode(array[index], at + "." + key + "[" + std::to_string(index) + "]"));
    return decoded;
}

}  // namespace

// Writes every field, including those decodeRequest treats as optional, so a stored request does
// not depend on defaults when it is read again. The JSON type keeps keys in insertion order, so
// the order of these lines is the order in the output.
nlohmann::ordered_json DelegationCoding::encode(const Delegation::Request& request) {
    json encoded = json::object();
    encoded["title"] = request.title.toStdString();
    encoded["goal"] = request.goal.toStdString();
    encoded["rules"] = request.rules.toStdString();
    encoded["verify"] = textList(request.verify);
    encoded["worker"] = request.worker.toStdString();
    encoded["reviewer"] = request.reviewer.toStdString();
    encoded["start"] = request.start;
    encoded["owned_paths"] = textList(request.ownedPaths);
    encoded["max_rounds"] = request.maxRounds;
    return encoded;
}

Delegation::Request DelegationCoding::decodeRequest(const json& value, const std::string& at) {
    object(value, at);
    Delegation::Request request;
    // Trimming happens only on reading, so a title with outer spaces does not come back from
    // encode and decodeRequest unchanged. A title of spaces alone becomes empty and is not refused
    // here.
    request.title = requiredText(value, "title", at).trimmed();
    request.goal = requiredText(value, "goal", at);
    request.ownedPaths = texts(*member(value, "owned_paths", at, true), at + ".owned_paths");
    // Rules, reviewer, max_rounds and start may be left out; the request then keeps the value it
    // was constructed with. The other keys must be present.
    if (const auto rules = optionalText(value, "rules", at)) request.rules = *rules;
    request.verify = texts(*member(value, "verify", at, true), at + ".verify");
    request.worker = requiredText(value, "worker", at);
    if (const auto reviewer = optionalText(value, "reviewer", at)) request.reviewer = *reviewer;
    if (const json* rounds = member(value, "max_rounds", at, false))
        request.maxRounds = integer(*rounds, at + ".max_rounds", int64Low, int64High);
    if (const json* start = member(value, "start", at, false)) request.start = flag(*start, at + ".start");
    return request;
}

nlohmann::ordered_json DelegationCoding::encode(const Delegation& delegation) {
    json brief = json::object();
    brief["workspace"] = delegation.brief.workspace.toStdString();
    brief["goal"] = delegation.brief.goal.toStdString();
    brief["rules"] = delegation.brief.rules.toStdString();
    brief["verification"] = delegation.brief.verification.toStdString();
    brief["completion"] = delegation.brief.completion.toStdString();
    json encoded = json::object();
    encoded["id"] = delegation.id.toStdString();
    encoded["workspacePath"] = delegation.workspacePath.toStdString();
    encoded["title"] = delegation.title.toStdString();
    encoded["brief"] = brief;
    encoded["workerEngine"] = delegation.workerEngine.toStdString();
    putOptional(encoded, "workerModel", delegation.workerModel);
    putOptional(encoded, "workerEffort", delegation.workerEffort);
    encoded["reviewerEngine"] = delegation.reviewerEngine.toStdString();
    encoded["maxRounds"] = delegation.maxRounds;
    encoded["ownedPaths"] = textList(delegation.ownedPaths);
    encoded["verify"] = textList(delegation.verify);
    encoded["workerLaneId"] = delegation.workerLaneId.toStdString();
    putOptional(encoded, "reviewerLaneId", delegation.reviewerLaneId);
    // Both requests use the request overload of encode, so inside them the keys are "owned_paths"
    // and "max_rounds", while the delegation itself uses "ownedPaths" and "maxRounds".
    if (delegation.sourceRequest) encoded["sourceRequest"] = encode(*delegation.sourceRequest);
    if (delegation.pendingRequest) encoded["pendingRequest"] = encode(*delegation.pendingRequest);
    putOptional(encoded, "sourceLaneId", delegation.sourceLaneId);
    putOptional(encoded, "sourceItemId", delegation.sourceItemId);
    putOptional(encoded, "sourceRequestTitle", delegation.sourceRequestTitle);
    encoded["round"] = delegation.round;
    encoded["status"] = encodeStatus(delegation.status);
    json runs = json::array();
    for (const auto& run : delegation.verification) runs.push_back(encodeRun(run));
    encoded["verification"] = runs;
    json reviews = json::array();
    for (const auto& review : delegation.reviews) reviews.push_back(encodeReview(review));
    encoded["reviews"] = reviews;
    encoded["createdAt"] = ReferenceDate::seconds(delegation.createdAt);
    encoded["seen"] = delegation.seen;
    return encoded;
}

// Fields are read in a fixed order and the first unreadable one throws, so the error names one
// problem even when there are several. Keys not looked up here are ignored and are lost when the
// record is encoded again.
Delegation DelegationCoding::decode(const json& value, const std::string& at) {
    object(value, at);
    Delegation delegation;
    delegation.id = requiredText(value, "id", at);
    delegation.workspacePath = requiredText(value, "workspacePath", at);
    delegation.title = requiredText(value, "title", at);
    const std::string briefAt = at + ".brief";
    const json& brief = object(*member(value, "brief", at, true), briefAt);
    // These values are matched by position, and all are text, so reordering the members of the
    // brief would swap them without a compile error.
    delegation.brief = {requiredText(brief, "workspace", briefAt), requiredText(brief, "goal", briefAt),
                        requiredText(brief, "rules", briefAt), requiredText(brief, "verification", briefAt),
                        requiredText(brief, "completion", briefAt)};
    delegation.workerEngine = requiredText(value, "workerEngine", at);
    delegation.workerModel = optionalText(value, "workerModel", at);
    delegation.workerEffort = optionalText(value, "workerEffort", at);
    delegation.reviewerEngine = requiredText(value, "reviewerEngine", at);
    delegation.maxRounds = integer(*member(value, "maxRounds", at, true), at + ".maxRounds", int64Low, int64High);
    delegation.ownedPaths = texts(*member(value, "ownedPaths", at, true), at + ".ownedPaths");
    delegation.verify = texts(*member(value, "verify", at, true), at + ".verify");
    delegation.workerLaneId = requiredText(value, "workerLaneId", at);
    delegation.reviewerLaneId = optionalText(value, "reviewerLaneId", at);
    if (const json* request = member(value, "sourceRequest", at, false))
        delegation.sourceRequest = decodeRequest(*request, at + ".sourceRequest");
    if (const json* request = member(value, "pendingRequest", at, false))
        delegation.pendingRequest = decodeRequest(*request, at + ".pendingRequest");
    delegation.sourceLaneId = optionalText(value, "sourceLaneId", at);
    delegation.sourceItemId = optionalText(value, "sourceItemId", at);
    delegation.sourceRequestTitle = optionalText(value, "sourceRequestTitle", at);
    delegation.round = integer(*member(value, "round", at, true), at + ".round", int64Low, int64High);
    delegation.status = decodeStatus(*member(value, "status", at, true), at + ".status");
    delegation.verification = list<Delegation::VerificationRun>(value, "verification", at, decodeRun);
    delegation.reviews = list<Delegation::Review>(value, "reviews", at, decodeReview);
    delegation.createdAt = time(*member(value, "createdAt", at, true), at + ".createdAt");
    delegation.seen = flag(*member(value, "seen", at, true), at + ".seen");
    return delegation;
}

QByteArray DelegationCoding::encodeList(const QList<Delegation>& delegations) {
    json array = json::array();
    for (const Delegation& delegation : delegations) array.push_back(encode(delegation));
    return QByteArray::fromStdString(array.dump());
}

QList<Delegation> DelegationCoding::decodeList(const QByteArray& bytes) {
    json value;
    // Only parsing sits inside the try block. Its library exception is turned into a
    // DelegationDecodingError so callers handle one type, while errors from decode below already
    // have that type and their path.
    try {
        value = OutsideJson::parse<json>(bytes);
    } catch (const json::exception& error) { throw DelegationDecodingError(std::string("not JSON: ") + error.what()); }
    if (!value.is_array()) fail("top", "expected a list of delegations");
    QList<Delegation> delegations;
    // The path starts with the index, giving places such as "[0].status". A single unreadable
    // delegation throws, so the readable ones before it are not returned either.
    for (std::size_t index = 0; index < value.size(); ++index)
        delegations.append(decode(value[index], "[" + std::to_string(index) + "]"));
    return delegations;
}
