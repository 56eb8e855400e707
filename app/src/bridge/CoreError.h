#pragma once

// The one error of the core's operations; thrown by every proxy operation that is
// declared to fail. Its cases keep the core's own names.

#include <QString>

#include "boundary/BoundaryValue.h"

struct CoreError {
    enum Case { Io, NotFound, EngineUnavailable, Git, Invalid, NotImplemented };
    static constexpr int caseCount = 6;

    Case kind = Io;
    // The one text every case carries (`msg`, `what`, `engine`, `msg`, `msg`, `feature`).
    QString text;

    // The localized description every message shows: Kelvaran.CoreError.NotFound(what: "abc").
    QString errorDescription() const;
    // The error value inserted into a message: NotFound(what: "abc").
    QString description() const;

    ORMIVA_FIELDS(kind, text)
    bool operator==(const CoreError&) const = default;
};
