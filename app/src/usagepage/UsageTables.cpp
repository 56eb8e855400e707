/*
 * Turns a finished summary, or the routine statistics, into lists and maps of values that QML can
 * show. Most figures become text here through UsageFormats, while lanes, the alert flag, the
 * chart's counts and its height stay typed values. A table comes as a pair of functions, one for
 * its role names and one for its rows, and their order must agree because values are matched to
 * roles by position alone. Row order is taken over from the input, so nothing is sorted here.
 */
#include "usagepage/UsageTables.h"

#include <algorithm>

#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "lanes/Lane.h"
#include "usagepage/UsageFormats.h"

namespace UsageTables {

namespace {

// A count as QML reads a number (std::int64_t is a `long` here, which QML does not take as one).
QVariant number(std::int64_t count) { return QVariant(static_cast<qlonglong>(count)); }

// The open lane of a persist key; none for a chat that is gone or a row without a key.
QVariant laneOf(const QString& key, const QHash<QString, Lane*>& lanesByKey) {
    // value() gives a null pointer for a key that is not in the map, and the variant then holds a
    // null Lane pointer rather than no value at all.
    return QVariant::fromValue(lanesByKey.value(key));
}

}  // namespace

QVariantMap card(const QString& title, const QString& value, const QString& detail, const QString& symbol) {
    return {{QStringLiteral("title"), title},
            {QStringLiteral("value"), value},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("symbol"), symbol}};
}

// A role added, dropped or moved here needs the same change in the rows built by engines(), or
// cells show up under the wrong names.
QByteArrayList engineRoles() { return {"engine", "name", "symbol", "turns", "time", "input", "output"}; }

QList<QVariantList> engines(const UsageSummary& summary) {
    QList<QVariantList> rows;
    for (const UsageSummary::EngineUsage& usage : summary.byEngine()) {
        const Engine engine = engineFromBinaryName(usage.engine);
        // The stored binary name goes first, unformatted, beside the display name, so a row can
        // still be told by its engine as it was recorded.
        rows.append({usage.engine, displayName(engine), engineSymbol(engine), UsageFormats::count(usage.totals.turns),
                     UsageFormats::duration(usage.totals.seconds), UsageFormats::compact(usage.totals.input),
                     UsageFormats::compact(usage.totals.output)});
    }
    return rows;
}

QByteArrayList sessionRoles() { return {"key", "lane", "turns", "time", "output"}; }

QList<QVariantList> sessions(const UsageSummary& summary, const QHash<QString, Lane*>& lanesByKey) {
    QList<QVariantList> rows;
    // The list is already sorted and cut to its limit by the summary, so it is passed on in that
    // order.
    for (const UsageSummary::Session& session : summary.busiestSessions())
        rows.append({session.key, laneOf(session.key, lanesByKey), UsageFormats::count(session.turns),
                     UsageFormats::duration(session.seconds), UsageFormats::compact(session.output)});
    return rows;
}

QByteArrayList routineRoles() { return {"routine", "name", "agentId", "agentName", "runs", "lastRun", "time", "help"}; }

QList<QVariantList> routines(const QList<RoutineStat>& stats, const QDateTime& now) {
    QList<QVariantList> rows;
    for (const RoutineStat& stat : stats)
        rows.append({stat.id, stat.name, stat.agentId.value_or(QString()), stat.agentName,
                     UsageFormats::count(stat.runs), UsageFormats::ago(stat.lastRun, now),
                     UsageFormats::duration(stat.seconds),
                     stat.agentId ? QStringLiteral("Open ") + stat.agentName : QString()});
    // A routine without an agent still gets its row, with empty text for the agent's id and the
    // help, so the row keeps its eight values.
    return rows;
}

QByteArrayList turnRoles() { return {"lane", "calls", "failed", "failedAlert", "time"}; }

QList<QVariantList> turns(const UsageSummary& summary, const QHash<QString, Lane*>& lanesByKey) {
    QList<QVariantList> rows;
    // A turn without a persist key is looked up under the empty key.
    for (const UsageSummary::ToolTurn& turn : summary.busiestTurns())
        rows.append({laneOf(turn.persistKey.value_or(QString()), lanesByKey), UsageFormats::count(turn.calls),
                     UsageFormats::count(turn.failures), turn.failures != 0, UsageFormats::duration(turn.seconds)});
    return rows;
}

QVariantMap tools(const UsageSummary& summary, const QString& periodLabel) {
    const UsageSummary::Totals& totals = summary.totals();
    // Without calls the rate is 0 rather than a division by zero, and the same holds for calls per
    // turn below.
    const double rate =
        totals.calls == 0 ? 0 : static_cast<double>(totals.failures) / static_cast<double>(totals.calls);
    // Small rates keep a decimal so that they don't round away: 3 failures in 40 calls are
    // formatted from 7.5 with one decimal, 1 in 4 from 25 with none.
    const QString rateText = rate == 0    ? QStringLiteral("0%")
                             : rate < 0.1 ? UsageFormats::fixed(rate * 100, 1) + QLatin1Char('%')
                                          : UsageFormats::fixed(rate * 100, 0) + QLatin1Char('%');
    const double perTurn =
        totals.turns == 0 ? 0 : static_cast<double>(totals.calls) / static_cast<double>(totals.turns);

    QStringList engines;
    QVariantList succeeded;
    QVariantList failed;
    // Each engine comes as a succeeded and a failed segment. Its name is taken from the first of
    // them only, so the three lists stay equally long and one index means the same engine in all
    // of them.
    for (const UsageSummary::EngineTools& segment : summary.engineTools()) {
        if (segment.outcome == QLatin1String("Failed")) {
            failed.append(number(segment.count));
        } else {
            engines.append(segment.engine);
            succeeded.append(number(segment.count));
        }
    }
    // The plain count goes along beside the cards, whose figures are already text.
    return {{QStringLiteral("calls"), number(totals.calls)},
            {QStringLiteral("cards"),
             QVariantList{
                 card(QStringLiteral("Tool calls"), UsageFormats::compact(totals.calls), periodLabel,
                      QStringLiteral("wrench.and.screwdriver")),
                 card(QStringLiteral("Failure rate"), rateText,
                      UsageFormats::count(totals.failures) + QStringLiteral(" of ") +
                          UsageFormats::count(totals.calls) + QStringLiteral(" calls failed"),
                      QStringLiteral("exclamationmark.triangle")),
                 card(QStringLiteral("Calls per turn"), UsageFormats::fixed(perTurn, 1),
                      QStringLiteral("average over ") + UsageFormats::count(totals.turns) + QStringLiteral(" turns"),
                      QStringLiteral("arrow.triangle.branch"))}},
            {QStringLiteral("engines"), engines},
            {QStringLiteral("succeeded"), succeeded},
            {QStringLiteral("failed"), failed},
            {QStringLiteral("chartHeight"), toolChartHeight(engines.size())}};
}

// Two engines need 128 and get the minimum of 140; three get 168. The type is spelled out because
// std::max needs both arguments to have the same one.
int toolChartHeight(qsizetype engines) { return static_cast<int>(std::max<qsizetype>(engines * 40 + 48, 140)); }

}  // namespace UsageTables
