/*
 * Holds the fleets in memory and mirrors them as one JSON blob in the user defaults. The
 * constructor fills the list through decode; save builds a changed copy, writes it through encode,
 * and only then replaces the list in memory and signals. A blob that fails to decode sets error_,
 * which is not reset afterwards, so that object refuses each later save.
 */
#include "sessionrecords/FleetSessions.h"

#include "foundation/UserDefaults.h"
#include "sessionrecords/StoredJson.h"

using namespace StoredJson;

FleetSessions& FleetSessions::shared() {
    // Allocated once and never deleted, so references to the store stay valid while other statics
    // are destroyed at exit.
    static FleetSessions* store = new FleetSessions();
    return *store;
}

FleetSessions::FleetSessions(QObject* parent) : QObject(parent) {
    // No blob is the normal first start: the list stays empty without an error, and the first save
    // may write.
    const std::optional<QByteArray> stored = blob(key);
    if (!stored) return;
    try {
        sessions_ = decode(*stored);
    } catch (const StoredJson::Error& failure) {
        error_ = QStringLiteral("Fleet sessions could not be loaded: ") + QString::fromStdString(failure.what());
    }
}

void FleetSessions::save(const FleetSession& session) {
    if (error_) throw FleetSessionsError("The stored fleet sessions are unreadable and are kept as they are.");
    QList<FleetSession> next;
    // A replaced record moves to the end: saving A into A, B, C gives B, C, A.
    for (const FleetSession& stored : sessions_)
        if (stored.id != session.id) next.append(stored);
    next.append(session);
    auto defaults = UserDefaults::standard();
    // Written before sessions_ changes, so a failed write leaves memory as it was.
    if (!UserDefaults::store(*defaults, QLatin1String(key), encode(next)))
        throw FleetSessionsError("The fleet sessions could not be written to the user defaults.");
    sessions_ = next;
    emit sessionsChanged();
}

// Answers with a copy; a change to it takes effect only through save.
std::optional<FleetSession> FleetSessions::session(const QString& laneId) const {
    for (const FleetSession& stored : sessions_)
        for (const FleetSession::Seat& seat : stored.seats)
            if (seat.laneId == laneId) return stored;
    return std::nullopt;
}

QByteArray FleetSessions::encode(const QList<FleetSession>& sessions) {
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
    return bytes(list);
}

// One missing or mistyped key in one seat rejects the whole list. A key added here as required
// would make blobs written before it unreadable.
QList<FleetSession> FleetSessions::decode(const QByteArray& bytes) {
    QList<FleetSession> sessions;
    for (const Json& object : array(bytes)) {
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
