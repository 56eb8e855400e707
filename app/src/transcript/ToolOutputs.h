#pragma once

// What tool rows and their groups read of a call's output (whether it failed, its first error,
// a search's count), classified once per call and again only when the call's status or output
// changes: a transcript reads its rows far more often than their calls change, and one large
// output takes milliseconds to classify.

#include <QHash>
#include <QString>
#include <optional>

#include "boundary/BoundaryRecords.h"

struct ToolOutputFacts {
    // Failed by its status, or by what the output says.
    bool failed = false;
    std::optional<QString> firstError;
    // "12 matches": the count caption of a search call's listing.
    std::optional<QString> countCaption;
};

class ToolOutputs {
public:
    ToolOutputFacts of(const ToolCall& call);
    // Forgets every call, as when the transcript is replaced.
    void clear() { entries_.clear(); }

private:
    struct Entry {
        ToolCallStatus status;
        ToolCallKind kind;
        std::optional<QString> output;
        ToolOutputFacts facts;
    };
    QHash<QString, Entry> entries_;
};
