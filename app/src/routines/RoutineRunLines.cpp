/*
 * Flattens one run into a map of finished texts and flags for its card. Dates, outcome, duration
 * and failure summary are worded by Routine and RoutineStore; the flags come from the run itself
 * or from what the caller decided. Each key is present for every run, with an empty text or false
 * where it does not apply, so the card can read them without checking.
 */
#include "routines/RoutineRunLines.h"

#include "routines/Routine.h"
#include "routines/RoutineStore.h"

namespace {

// displayDate is left its default zone, so epoch seconds show in the system's local time.
QString dateText(std::int64_t seconds) { return Routine::displayDate(QDateTime::fromSecsSinceEpoch(seconds)); }

// "1 turn", "2 turns".
QString count(std::uint64_t number, const QString& one, const QString& many) {
    // Zero takes the plural: "0 turns".
    return QString::number(number) + QLatin1Char(' ') + (number == 1 ? one : many);
}

}  // namespace

QVariantMap RoutineRunLines::lines() const {
    // The planned time, not the start: a run due Tue 4 Mar, 09:30 but started a day later names
    // Tuesday in its title and tooltip, while "date" shows Wednesday. The small caught-up mark
    // appears only when the title, which already says so, is hidden.
    const QString scheduled = dateText(run.scheduledAt);
    const bool hasError = run.error.has_value();
    const QString summary = hasError ? RoutineStore::failureSummary(*run.error) : QString();
    return {
        {QStringLiteral("runId"), run.id},
        {QStringLiteral("name"), name},
        {QStringLiteral("showTitle"), showCatchUpTitle},
        {QStringLiteral("title"),
         run.caughtUp ? QStringLiteral("Caught up: missed ") + name + QStringLiteral(" at ") + scheduled : name},
        {QStringLiteral("date"), dateText(run.startedAt.value_or(run.scheduledAt))},
        {QStringLiteral("outcome"), RoutineStore::outcomeLabel(run.outcome)},
        {QStringLiteral("outcomeFailed"), run.outcome == RoutineRunOutcome::failed},
        {QStringLiteral("caughtUpMark"), run.caughtUp && !showCatchUpTitle},
        {QStringLiteral("caughtUpTooltip"), QStringLiteral("Missed ") + scheduled},
        {QStringLiteral("duration"), RoutineStore::duration(run)},
        {QStringLiteral("counts"), count(run.turnCount, QStringLiteral("turn"), QStringLiteral("turns")) +
                                       QStringLiteral(" \u00b7 ") +
                                       count(run.tokens, QStringLiteral("token"), QStringLiteral("tokens"))},
        {QStringLiteral("showOpen"), run.laneId.has_value()},
        {QStringLiteral("canOpen"), canOpen},
        {QStringLiteral("openTooltip"),
         canOpen ? QStringLiteral("Open this run's chat") : QStringLiteral("This run's chat is no longer available")},
        {QStringLiteral("showRetry"), run.outcome == RoutineRunOutcome::failed},
        {QStringLiteral("canRetry"), canRetry},
        {QStringLiteral("retryTooltip"), canRetry
                                             ? QStringLiteral("Start a new run now")
                                             : QStringLiteral("The routine must exist and agents must be resumed")},
        {QStringLiteral("showMarkRead"), canMarkRead},
        {QStringLiteral("hasError"), hasError},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("error"), run.error.value_or(QString())},
    };
}
