#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <stdexcept>

#include "sessionrecords/FleetSession.h"

// A fleet record that could not be stored.
class FleetSessionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every fleet record, kept whole in the user defaults under "qv.fleetSessions". A stored
// value that cannot be read is never overwritten: every save fails while `error` is set.
class FleetSessions : public QObject {
    Q_OBJECT

public:
    static constexpr const char* key = "qv.fleetSessions";

    // The application's store, read from the standard user defaults on first use.
    static FleetSessions& shared();
    // Reads the records from the standard user defaults.
    explicit FleetSessions(QObject* parent = nullptr);

    const QList<FleetSession>& sessions() const { return sessions_; }
    std::optional<QString> error() const { return error_; }

    // Replaces the record with the same id, or appends it, and stores the list; throws
    // FleetSessionsError while the stored records are unreadable or when writing fails.
    void save(const FleetSession& session);
    // The first record with a seat of this lane.
    std::optional<FleetSession> session(const QString& laneId) const;

    static QByteArray encode(const QList<FleetSession>& sessions);
    // Throws StoredJson::Error with the reason.
    static QList<FleetSession> decode(const QByteArray& bytes);

signals:
    void sessionsChanged();

private:
    QList<FleetSession> sessions_;
    std::optional<QString> error_;
};
