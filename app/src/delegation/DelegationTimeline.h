#pragma once

// A delegation card's timeline: one line per stage the user needs at a glance (the start,
// the stage under way, the latest verification, the latest review, the outcome), made from
// the record, the store's busy text for it and the worker's base branch. Not a log: at most
// one verification and one review line.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "delegation/Delegation.h"

struct DelegationTimelineLine {
    // What the line's button opens: nothing, the verification block or the findings block.
    enum class Toggle { none, output, findings };
    QString symbol;
    // The name of the theme colour of the symbol ("textMuted", "working", "accent", …).
    QString color;
    QString text;
    Toggle toggle = Toggle::none;
    bool operator==(const DelegationTimelineLine&) const = default;
};

namespace DelegationTimeline {

// `busy` is the store's progress text for the delegation; `mergedInto` the base branch of the
// worker's lane while it is open (none: "the main checkout").
QList<DelegationTimelineLine> lines(const Delegation& delegation, const std::optional<QString>& busy,
                                    const std::optional<QString>& mergedInto,
                                    const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace DelegationTimeline
