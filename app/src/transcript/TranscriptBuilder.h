#pragma once

// The rows a chat pane shows for a transcript: each run of consecutive tool calls as one
// group, thoughts live or finished, and adjacent engine-switch notes merged into one row.
// Pure functions over the items; a part of the transcript that starts and ends at row
// boundaries builds to the same rows as the whole, so a view can rebuild only that part.

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "boundary/BoundaryRecords.h"
#include "chatstate/ThreadState.h"

namespace TranscriptBuilder {

struct Row {
    enum Kind { user, assistant, note, switches, thought, group };
    Kind kind = user;
    // The item's id; a switches row's is its first note's, a group's "g-" and its first call's.
    QString id;
    // For user, assistant, note and thought.
    QString text;
    // For a finished thought: its own duration, when it was timed.
    std::optional<int> seconds;
    // For a thought still being written.
    bool live = false;
    QList<ThreadState::SwitchHistory::Row> entries;
    QList<ToolCall> calls;
    bool operator==(const Row&) const = default;
};

// A row with the items it was built from: `first` up to, not including, `end`.
struct Span {
    Row row;
    qsizetype first = 0;
    qsizetype end = 0;
};

// Rows of every kind but switches. A thought is live only while `running` and it is the last
// item; a finished one carries its duration from `thoughtSeconds` (by item id) when known.
QList<Row> rows(const QList<ThreadState::Item>& items, bool running, const QHash<QString, int>& thoughtSeconds);

// The rows of a chat: running only while its status is running, and its engine-switch notes
// (ids in its switch history) as switches rows.
QList<Row> rows(const ThreadState& state);

// The rows of the chat's items from `first` up to `end`, with their items; `first` must start
// a row and `end` end one (the chat's end always does).
QList<Span> spans(const ThreadState& state, qsizetype first, qsizetype end);

}  // namespace TranscriptBuilder
