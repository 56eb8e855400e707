#pragma once

#include <QVariantMap>

#include "boundary/BoundaryRecords.h"

// What a routine run's card shows, as the texts and states RoutineRunRow.qml draws: the title,
// the facts line, the buttons with their enabled states and tooltips, the failure summary and the
// raw error. The caller decides the inputs (the routine's name as it resolves it, whether the
// title shows, whether the chat can open, whether a retry may start, whether "Mark read" exists).
struct RoutineRunLines {
    RoutineRun run;
    QString name;
    bool showCatchUpTitle = false;
    bool canOpen = false;
    bool canRetry = false;
    bool canMarkRead = false;

    // {"runId", "showTitle", "title", "date", "outcome", "outcomeFailed", "caughtUpMark",
    // "caughtUpTooltip", "duration", "counts", "showOpen", "canOpen", "openTooltip", "showRetry",
    // "canRetry", "retryTooltip", "showMarkRead", "hasError", "summary", "error"}.
    QVariantMap lines() const;
};
