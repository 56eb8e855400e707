/*
 * Turns a layout record into JSON bytes and back. Encoding goes lane by lane through encodeLane;
 * decoding parses the bytes and then takes each keyed member through layoutMember, on which the
 * typed readers are built. Parse and shape faults both surface as LayoutError, while
 * savedWorkspaces turns a failed read into an empty list. The UUID helpers belong together: decode
 * keeps only lanes whose id passes isUuidText, and newUuidText makes ids that do.
 */
#include "sessionrecords/LayoutRecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "engines/EngineBinaryName.h"
#include "foundation/OutsideJson.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string layoutUtf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A present, non-null member of the given type; none when absent or null and not required.
const Json* layoutMember(const Json& object, const char* key, bool required, bool (Json::*isType)() const noexcept) {
    const auto found = object.find(key);
    // Null has to be sorted out before the type test below, or an optional key holding null would
    // be refused as the wrong type.
    if (found == object.end() || found->is_null()) {
        if (required) throw LayoutError(std::string("missing key \"") + key + "\"");
        return nullptr;
    }
    if (!((*found).*isType)()) throw LayoutError(std::string("key \"") + key + "\" has the wrong type");
    // Points into the caller's JSON value, so it must not outlive that object.
    return &*found;
}

QString requiredText(const Json& object, const char* key) {
    // With required set, layoutMember throws instead of returning null, so the result can be
    // dereferenced at once.
    return fromUtf8(*layoutMember(object, key, true, &Json::is_string));
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = layoutMember(object, key, false, &Json::is_string);
    // Empty text is still a value: "url": "" gives a set optional holding an empty string, while
    // an absent or null "url" gives none.
    return value ? std::optional<QString>(fromUtf8(*value)) : std::nullopt;
}

// Absent, null and false all read as false; another type, such as the number 1, throws.
bool optionalBool(const Json& object, const char* key) {
    const Json* value = layoutMember(object, key, false, &Json::is_boolean);
    return value && value->get<bool>();
}

void putText(OrderedJson& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = layoutUtf8(*value);
}

// The object keeps insertion order, so the order of these statements is the key order in the file.
// A new field needs a line here and one in decodeLane, or it is lost on a round trip.
OrderedJson encodeLane(const LayoutRecord::LaneRecord& lane) {
    OrderedJson object = OrderedJson::object();
    object["id"] = layoutUtf8(lane.id);
    object["workspacePath"] = layoutUtf8(lane.workspacePath);
    object["kind"] = layoutUtf8(lane.kind);
    putText(object, "url", lane.url);
    object["engine"] = layoutUtf8(lane.engine);
    object["cwd"] = layoutUtf8(lane.cwd);
    putText(object, "branch", lane.branch);
    putText(object, "worktreePath", lane.worktreePath);
    object["worktreeMerged"] = lane.worktreeMerged;
    OrderedJson labels = OrderedJson::object();
    // QMap iterates in key order, so equal label maps always give the same bytes.
    for (auto it = lane.paneTabLabels.cbegin(); it != lane.paneTabLabels.cend(); ++it)
        labels[layoutUtf8(it.key())] = layoutUtf8(it.value());
    object["paneTabLabels"] = std::move(labels);
    object["title"] = layoutUtf8(lane.title);
    object["titleLocked"] = lane.titleLocked;
    putText(object, "resumeId", lane.resumeId);
    putText(object, "approvalMode", lane.approvalMode);
    object["pinned"] = lane.pinned;
    object["archived"] = lane.archived;
    putText(object, "agentId", lane.agentId);
    putText(object, "routineId", lane.routineId);
    putText(object, "handoffFrom", lane.handoffFrom);
    putText(object, "delegationId", lane.delegationId);
    putText(object, "model", lane.model);
    putText(object, "effort", lane.effort);
    if (lane.createdAt) object["createdAt"] = *lane.createdAt;
    putText(object, "groupId", lane.groupId);
    object["resume"] = lane.resume;
    return object;
}

// An exception from one lane ends the decoding of the whole layout. A field added later should
// therefore be read as optional, since a required one would make files written before it
// unreadable.
LayoutRecord::LaneRecord decodeLane(const Json& object) {
    // Comes first because a lookup in a non-object finds nothing and would report a missing "id"
    // instead of the real fault.
    if (!object.is_object()) throw LayoutError("a lane is no JSON object");
    LayoutRecord::LaneRecord lane;
    lane.id = requiredText(object, "id");
    lane.workspacePath = requiredText(object, "workspacePath");
    lane.kind = requiredText(object, "kind");
    lane.url = optionalText(object, "url");
    lane.engine = requiredText(object, "engine");
    lane.cwd = requiredText(object, "cwd");
    lane.branch = optionalText(object, "branch");
    lane.worktreePath = optionalText(object, "worktreePath");
    lane.worktreeMerged = optionalBool(object, "worktreeMerged");
    if (const Json* labels = layoutMember(object, "paneTabLabels", false, &Json::is_object)) {
        for (auto it = labels->begin(); it != labels->end(); ++it) {
            // Without this test, fromUtf8 would throw the JSON library's own exception type rather
            // than a LayoutError.
            if (!it->is_string()) throw LayoutError("a pane tab label is no string");
            lane.paneTabLabels.insert(QString::fromStdString(it.key()), fromUtf8(*it));
        }
    }
    lane.title = requiredText(object, "title");
    lane.titleLocked = optionalBool(object, "titleLocked");
    lane.resumeId = optionalText(object, "resumeId");
    lane.approvalMode = optionalText(object, "approvalMode");
    lane.pinned = optionalBool(object, "pinned");
    lane.archived = optionalBool(object, "archived");
    lane.agentId = optionalText(object, "agentId");
    lane.routineId = optionalText(object, "routineId");
    lane.handoffFrom = optionalText(object, "handoffFrom");
    lane.delegationId = optionalText(object, "delegationId");
    lane.model = optionalText(object, "model");
    lane.effort = optionalText(object, "effort");
    // Accepts whole and fractional numbers alike: 1000 and 1000.5 both become a double.
    if (const Json* created = layoutMember(object, "createdAt", false, &Json::is_number))
        lane.createdAt = created->get<double>();
    lane.groupId = optionalText(object, "groupId");
    lane.resume = optionalBool(object, "resume");
    return lane;
}

}  // namespace

Engine LayoutRecord::LaneRecord::restoredEngine() const {
    const Engine restored = engineFromBinaryName(engine);
    // Only the kind Engine::other is tested: a binary such as "tools/run" or an empty one gives
    // way to "shell", while a bare "run" is kept.
    if (restored.kind == Engine::other && (restored.binary.isEmpty() || restored.binary.contains(QLatin1Char('/'))))
        return Engine(Engine::other, QStringLiteral("shell"));
    return restored;
}

QByteArray LayoutRecord::encode() const {
    OrderedJson file = OrderedJson::object();
    OrderedJson folders = OrderedJson::array();
    for (const QString& path : workspaces) folders.push_back(layoutUtf8(path));
    // This list and "lanes" are written even when empty, because decode requires both keys.
    file["workspaces"] = std::move(folders);
    putText(file, "selectedWorkspace", selectedWorkspace);
    putText(file, "mode", mode);
    putText(file, "gridLayout", gridLayout);
    OrderedJson laneObjects = OrderedJson::array();
    for (const LaneRecord& lane : lanes) laneObjects.push_back(encodeLane(lane));
    file["lanes"] = std::move(laneObjects);
    return QByteArray::fromStdString(file.dump());
}

LayoutRecord LayoutRecord::decode(const QByteArray& json) {
    Json file;
    try {
        // Parser exceptions are converted so that callers of decode meet the same type for bad
        // syntax and for a bad shape.
        file = OutsideJson::parse<Json>(json);
    } catch (const Json::exception& error) { throw LayoutError(error.what()); }
    if (!file.is_object()) throw LayoutError("the file holds no JSON object");
    LayoutRecord record;
    for (const Json& path : *layoutMember(file, "workspaces", true, &Json::is_array)) {
        if (!path.is_string()) throw LayoutError("a workspace is no string");
        record.workspaces.append(fromUtf8(path));
    }
    // These assignments replace the struct's defaults too: a file without "mode" yields none, not
    // "Code", and a missing "gridLayout" yields none, not "auto".
    record.selectedWorkspace = optionalText(file, "selectedWorkspace");
    record.mode = optionalText(file, "mode");
    record.gridLayout = optionalText(file, "gridLayout");
    for (const Json& object : *layoutMember(file, "lanes", true, &Json::is_array)) {
        // The lane is decoded in full before its id is judged, so a malformed lane throws even if
        // its id would have left it out.
        LaneRecord lane = decodeLane(object);
        // The id names files of the lane (its engine-switch history): only a UUID may.
        if (isUuidText(lane.id)) record.lanes.append(std::move(lane));
    }
    return record;
}

// The anchors make the pattern cover the whole text; \z, unlike $, also refuses a trailing
// newline. Both letter cases match, surrounding braces do not.
bool isUuidText(const QString& text) {
    static const QRegularExpression uuid(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return uuid.match(text).hasMatch();
}

// Braces are dropped because isUuidText refuses them, and a lane with such an id would vanish at
// the next decode.
QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Decodes the whole file, so a fault in a lane also empties the answer. The caller can't tell that
// from a file that lists no workspaces.
QStringList LayoutRecord::savedWorkspaces(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    try {
        return decode(file.readAll()).workspaces;
    } catch (const std::exception&) { return {}; }
}
