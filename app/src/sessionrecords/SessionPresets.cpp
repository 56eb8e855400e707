/*
 * Keeps the preset list in memory in step with a JSON blob in the user defaults. Construction
 * loads the blob or, when there is none, converts the legacy template. Saving and removing each
 * edit a copy and hand it to persist, which writes first and then publishes the list. Load and
 * write failures go through fail, whose error_ blocks later changes for the life of the object.
 */
#include "sessionrecords/SessionPresets.h"

#include <QSet>
#include <algorithm>

#include "foundation/OutsideJson.h"
#include "foundation/UserDefaults.h"
#include "sessionrecords/LayoutRecord.h"
#include "sessionrecords/StoredJson.h"

using namespace StoredJson;

namespace {

constexpr const char* writeFailure = "The user defaults file could not be written.";

// Valid presets with distinct ids, or corrupt data.
void checkStored(const QList<SessionPreset>& presets) {
    // Decode tests only shapes, so the rules are tested here: a seat count of 5 decodes but throws
    // at this point, and so does the third preset in ids a, b, a.
    QSet<QString> ids;
    for (const SessionPreset& preset : presets) {
        if (!preset.isValid() || ids.contains(preset.id)) throw StoredJson::Error(corruptData);
        ids.insert(preset.id);
    }
}

// The legacy template as the one preset it stands for.
SessionPreset legacyPreset(const QByteArray& bytes) {
    Json object;
    try {
        // Parsed directly rather than through array, because the template is a single object and
        // not a list.
        object = OutsideJson::parse<Json>(bytes);
    } catch (const Json::exception& failure) { throw StoredJson::Error(failure.what()); }
    SessionPreset preset;
    preset.id = newUuidText();
    preset.name = QStringLiteral("Last used");
    const Json& engines = member(object, "engines", &Json::is_array);
    // The template has one count for all its engines: engines a and b with count 2 become two
    // seats of 2 each. The prompt is not read and stays empty.
    const qint64 count = integer(object, "count");
    preset.asThread = flag(object, "asThread");
    preset.worktree = flag(object, "worktree");
    for (const Json& engine : engines) {
        if (!engine.is_string()) throw StoredJson::Error("\"engines\" holds a value that is not text");
        preset.seats.append({QString::fromStdString(engine.get<std::string>()), count});
    }
    // A template with no engines, a repeated engine or a count outside the range is refused as a
    // whole, not trimmed to fit.
    if (!preset.isValid()) throw StoredJson::Error(corruptData);
    return preset;
}

}  // namespace

SessionPresets& SessionPresets::shared() {
    static SessionPresets* store = new SessionPresets();
    return *store;
}

SessionPresets::SessionPresets(QObject* parent) : QObject(parent) { load(); }

// The current key wins: the legacy one is looked at only when no blob is stored under it. Since
// this runs inside the constructor, nobody can be connected to the signals yet; callers read
// presets() and error() afterwards.
void SessionPresets::load() {
    const QString prefix = QStringLiteral("Presets could not be loaded: ");
    try {
        if (const std::optional<QByteArray> stored = blob(key)) {
            // Checked in a local list first, so a bad blob leaves presets_ empty rather than
            // partly filled.
            QList<SessionPreset> presets = decode(*stored);
            checkStored(presets);
            presets_ = std::move(presets);
            return;
        }
        const std::optional<QByteArray> legacy = blob(legacyKey);
        if (!legacy) return;
        // The converted preset must be stored before the template is given up; if this write
        // fails, the template is still there for the next start.
        if (!persist({legacyPreset(*legacy)})) return fail(prefix, QLatin1String(writeFailure));
        auto defaults = UserDefaults::standard();
        // The result can go unchecked: if the template stays, the next load finds the current key
        // first and never reaches it.
        UserDefaults::store(*defaults, QLatin1String(legacyKey), QVariant());
    } catch (const StoredJson::Error& failure) { fail(prefix, QString::fromUtf8(failure.what())); }
}

bool SessionPresets::save(const SessionPreset& preset) {
    if (error_ || !preset.isValid()) return false;
    QList<SessionPreset> next = presets_;
    // A replaced preset keeps its position: saving b into a, b, c leaves the order unchanged.
    const auto same = std::find_if(next.begin(), next.end(), [&](const SessionPreset& p) { return p.id == preset.id; });
    if (same != next.end())
        *same = preset;
    else
        next.append(preset);
    if (persist(next)) return true;
    // Setting the error here also shuts the store: the next save or remove stops at its error_
    // test.
    fail(QStringLiteral("Presets could not be saved: "), QLatin1String(writeFailure));
    return false;
}

void SessionPresets::remove(const QString& id) {
    if (error_) return;
    QList<SessionPreset> next = presets_;
    next.removeIf([&](const SessionPreset& preset) { return preset.id == id; });
    if (!persist(next)) fail(QStringLiteral("Preset could not be deleted: "), QLatin1String(writeFailure));
}

// Memory changes only after a successful write, and the signal comes last, so its receivers
// already see the new list.
bool SessionPresets::persist(const QList<SessionPreset>& presets) {
    auto defaults = UserDefaults::standard();
    if (!UserDefaults::store(*defaults, QLatin1String(key), encode(presets))) return false;
    presets_ = presets;
    emit presetsChanged();
    return true;
}

void SessionPresets::fail(const QString& prefix, const QString& description) {
    error_ = prefix + description;
    emit errorChanged();
}

QByteArray SessionPresets::encode(const QList<SessionPreset>& presets) {
    OrderedJson list = OrderedJson::array();
    for (const SessionPreset& preset : presets) {
        OrderedJson seats = OrderedJson::array();
        for (const SessionPreset::Seat& seat : preset.seats)
            seats.push_back({{"engine", utf8(seat.engine)}, {"count", seat.count}});
        list.push_back({{"id", utf8(preset.id)},
                        {"name", utf8(preset.name)},
                        {"seats", seats},
                        {"asThread", preset.asThread},
                        {"worktree", preset.worktree},
                        {"prompt", utf8(preset.prompt)}});
    }
    return bytes(list);
}

// Reads shapes only; a caller that needs valid presets with distinct ids must check them itself,
// as load does with checkStored.
QList<SessionPreset> SessionPresets::decode(const QByteArray& bytes) {
    QList<SessionPreset> presets;
    for (const Json& object : array(bytes)) {
        SessionPreset preset;
        preset.id = text(object, "id");
        preset.name = text(object, "name");
        for (const Json& seat : member(object, "seats", &Json::is_array))
            preset.seats.append({text(seat, "engine"), integer(seat, "count")});
        preset.asThread = flag(object, "asThread");
        preset.worktree = flag(object, "worktree");
        preset.prompt = text(object, "prompt");
        presets.append(std::move(preset));
    }
    return presets;
}
