#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "usagepage/UsageSummary.h"

class Lane;
struct Agent;
struct Routine;

// What one routine's runs did in the period: each run is a chat still open that carries the
// routine's id and completed turns in it. A plain value.
struct RoutineStat {
    QString id;
    // "Deleted routine" when no routine has the id any more.
    QString name;
    // The routine's agent (else the agent of its first counted chat) while that agent exists.
    std::optional<QString> agentId;
    // "Deleted agent" when there is none.
    QString agentName;
    std::int64_t runs = 0;
    // The latest turn of its runs.
    QDateTime lastRun;
    std::int64_t seconds = 0;
    bool operator==(const RoutineStat&) const = default;

    // The routines whose open chats completed turns among `sessions` (in the order of their first
    // turns), most runs first, then the latest last run, then by id.
    static QList<RoutineStat> count(const QList<UsageSummary::Session>& sessions,
                                    const QHash<QString, Lane*>& lanesByKey, const QList<Routine>& routines,
                                    const QList<Agent>& agents);
};
