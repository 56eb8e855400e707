/*
 * Keeps the fleet sessions as one JSON array in the user defaults, read once at construction and
 * rewritten whole on each save. Bytes that cannot be decoded set error_, and save refuses from
 * then on, so the stored value is not overwritten. Lanes find their session through the seats that
 * name them.
 */
#include "sessions/FleetSessions.h"

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

// The member under `key` with the JSON type `is`; anything else makes the value unreadable.
const Json& member(const Json& object, const char* key, bool (Json::*is)() const noexcept) {
    // The order matters: contains and at run only on an object, and at only on a present key. Bad
    // input thus raises FleetSessionsError, the one type the constructor catches.
    if (!object.is_object() || !object.contains(key) || !(object.at(key).*is)())
        throw FleetSessionsError(std::string("\"") + key + "\" is missing or of the wrong type");
    return object.at(key);
}

QString text(const Json& object, const char* key) {
    return QString::fromStdString(member(object, key, &Json::is_string).get<std::string>());
}

bool flag(const Json& object, const char* key) { return member(object, key, &Json::is_boolean).get<bool>(); }

}  // namespace

FleetSessions& FleetSessions::shared() {
    // Created on first use and never deleted, so it stays valid while other static objects are
    // destroyed at exit.
    static FleetSessions* store = new FleetSessions();
    return *store;
}

FleetSessions::FleetSessions(QObject* parent) : QObject(parent) {
    const QVariant stored = UserDefaults::standard()->value(QLatin1String(key));
    // A value that is absent or not a byte array leaves the list empty without setting error_, so
    // saving stays possible.
    if (stored.typeId() != QMetaType::QByteArray) return;
    try {
        sessions_ = decode(stored.toByteArray());
    } catch (const FleetSessionsError& failure) {
        error_ = QStringLiteral("Fleet sessions could not be loaded: ") + QString::fromStdString(failure.what());
    }
}

void FleetSessions::save(const FleetSession& session) {
    if (error_) throw FleetSessionsError("The stored fleet sessions are unreadable and are kept as they are.");
    // Built beside sessions_, which is replaced only after the write succeeds; a failed save
    // leaves memory as it was. A session with a known id moves to the end: saving A into [A, B]
    // gives [B, A].
    QList<FleetSession> next;
    for (const FleetSession& stored : sessions_)
        if (stored.id != session.id) next.append(stored);
    next.append(session);
    auto defaults = UserDefaults::standard();
    if (!UserDefaults::store(*defaults, QLatin1String(key), encode(next)))
        throw FleetSessionsError("The fleet sessions could not be written to the user defaults.");
    sessions_ = next;
    emit sessionsChanged();
}

std::optional<FleetSession> FleetSessions::session(const QString& laneId) const {
    // The first session with a seat for the lane wins, and it is returned as a copy.
    for (const FleetSession& stored : sessions_)
        for (const FleetSession::Seat& seat : stored.seats)
            if (seat.laneId == laneId) return stored;
    return std::nullopt;
}

QByteArray FleetSessions::encode(const QList<FleetSession>& sessions) {
    // The ordered JSON type keeps the members in the order written here, where the plain one would
    // sort them by key.
    OrderedJson list = OrderedJson::array();
    for (const FleetSession& session : sessions) {
        OrderedJson seats = OrderedJson::array();
        for (const FleetSession::Seat& seat : session.seats)
            seats.push_back({{"laneId", utf8(seat.laneId)},
                             {"engine", utf8(seat.engine)},
                             {"branch", utf8(seat.branch)},
                             {"path", utf8(seat.path)},
                             {"merged", seat.merged}});
        list.push_back({{"id", utf8(session.id)},
                        {"workspacePath", utf8(session.workspacePath)},
                        {"baseBranch", utf8(session.baseBranch)},
                        {"baseCommit", utf8(session.baseCommit)},
                        {"prompt", utf8(session.prompt)},
                        {"asThread", session.asThread},
                        {"seats", seats}});
    }
    return QByteArray::fromStdString(list.dump());
}

QList<FleetSession> FleetSessions::decode(const QByteArray& bytes) {
    Json list;
    try {
        // Parse errors are turned into FleetSessionsError, so callers have a single type to
        // handle.
        list = Json::parse(bytes.toStdString());
    } catch (const Json::exception& failure) { throw FleetSessionsError(failure.what()); }
    if (!list.is_array()) throw FleetSessionsError("the stored value is not a list");
    QList<FleetSession> sessions;
    // All or nothing: one entry with a missing or mistyped member rejects the whole list. Unknown
    // extra members are ignored, and an empty seats array is accepted.
    for (const Json& object : list) {
        FleetSession session;
        session.id = text(object, "id");
        session.workspacePath = text(object, "workspacePath");
        session.baseBranch = text(object, "baseBranch");
        session.baseCommit = text(object, "baseCommit");
        session.prompt = text(object, "prompt");
        session.asThread = flag(object, "asThread");
        for (const Json& seat : member(object, "seats", &Json::is_array))
            session.seats.append(FleetSession::Seat{text(seat, "laneId"), text(seat, "engine"), text(seat, "branch"),
                                                    text(seat, "path"), flag(seat, "merged")});
        sessions.append(std::move(session));
    }
    return sessions;
}
