#pragma once

#include <QByteArrayList>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "usagepage/RoutineStat.h"
#include "usagepage/UsageSummary.h"

class Lane;

// The rows and figures of the usage page's tables and cards as they are shown, made from one
// load's summary and, for the tables that lead back to the work, the lanes open now. Each table's
// roles name its row's values in order.
namespace UsageTables {

// A stat card: {title, value, detail, symbol}.
QVariantMap card(const QString& title, const QString& value, const QString& detail, const QString& symbol);

// By engine, most turns first.
QByteArrayList engineRoles();
QList<QVariantList> engines(const UsageSummary& summary);

// The busiest sessions; `lane` is null for a chat that is gone (or rows without a key).
QByteArrayList sessionRoles();
QList<QVariantList> sessions(const UsageSummary& summary, const QHash<QString, Lane*>& lanesByKey);

// The routines' runs; `agentId` and `help` are empty where no agent can be opened.
QByteArrayList routineRoles();
QList<QVariantList> routines(const QList<RoutineStat>& stats, const QDateTime& now);

// The busiest turns; `failedAlert` where some calls failed.
QByteArrayList turnRoles();
QList<QVariantList> turns(const UsageSummary& summary, const QHash<QString, Lane*>& lanesByKey);

// The tools section: {calls, cards: [three cards], engines: [display names, most calls first],
// succeeded: [per engine], failed: [per engine], chartHeight}.
QVariantMap tools(const UsageSummary& summary, const QString& periodLabel);
// The calls-per-engine chart's height for this many engines: 40 each and 48 for the axis and
// legend, at least 140.
int toolChartHeight(qsizetype engines);

}  // namespace UsageTables
