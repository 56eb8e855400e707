#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "boundary/BoundaryRecords.h"

// What the local API reads of the routines: the routines in the store's order and the store's
// errors. The routine store fills it; the local API holds it weakly.
class LocalAPIRoutines : public QObject {
    Q_OBJECT
public:
    // One routine as the API shows it.
    struct Routine {
        QString id;
        QString agentId;
        QString name;
        // The cadence as a short English text ("Hourly", "Daily at 9:00").
        QString cadence;
        bool enabled = true;
        std::optional<QDateTime> nextRunAt;
    };

    using QObject::QObject;

    virtual QList<Routine> routines() const = 0;
    // The last failure of the run history.
    virtual std::optional<QString> runError() const = 0;
    // Why the routines file could not be read or written.
    virtual std::optional<QString> persistenceError() const = 0;

    // A run as the API shows it: its times in Unix seconds, its outcome by name.
    static nlohmann::json apiObject(const RoutineRun& run);
    // The outcome's name as the core stores it ("completed", "caught_up").
    static QString outcomeWord(RoutineRunOutcome outcome);
};
