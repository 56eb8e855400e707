/*
 * Keeps a running total of tool calls and, for each file path, the number of calls that edited it.
 * The transcript model's signals drive the work: inserted rows are added, changed rows have their
 * paths counted afresh, and a removal or reset starts the count over from the whole transcript.
 */
#include "transcript/TranscriptCounts.h"

#include "chatstate/ThreadState.h"
#include "chatstate/TranscriptModel.h"

namespace {

// Lists each path once even if several diffs of the call name it, so one call adds at most one to
// a file's tally. A call of another kind gives an empty list.
QStringList editedPaths(const ToolCall& call) {
    QStringList paths;
    if (call.kind != ToolCallKind::edit) return paths;
    for (const FileDiff& diff : call.diffs)
        if (!paths.contains(diff.path)) paths.append(diff.path);
    return paths;
}

}  // namespace

void TranscriptCounts::setState(ThreadState* state) {
    // The old connections go first, or the previous chat's model would keep changing these counts.
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
    connections_.clear();
    state_ = state;
    if (state_) {
        const TranscriptModel* items = state_->transcript();
        connections_ = {
            connect(items, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int first, int last) { itemsInserted(first, last); }),
            connect(items, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                        itemsChanged(from.row(), to.row(), roles);
                    }),
            connect(items, &QAbstractItemModel::rowsRemoved, this, &TranscriptCounts::recount),
            connect(items, &QAbstractItemModel::modelReset, this, &TranscriptCounts::recount),
        };
    }
    recount();
}

void TranscriptCounts::recount() {
    const int toolCallsBefore = toolCalls_;
    const qsizetype filesBefore = files_.size();
    toolCalls_ = 0;
    callPaths_.clear();
    files_.clear();
    // For an empty transcript the last row is -1, so the loop in itemsInserted() runs zero times.
    if (state_) itemsInserted(0, int(state_->items().size()) - 1);
    notifyIfChanged(toolCallsBefore, filesBefore);
}

void TranscriptCounts::itemsInserted(int first, int last) {
    const int toolCallsBefore = toolCalls_;
    const qsizetype filesBefore = files_.size();
    for (int row = first; row <= last; ++row) {
        if (state_->items().at(row).kind != ThreadState::Item::tool) continue;
        ++toolCalls_;
        countPaths(row);
    }
    notifyIfChanged(toolCallsBefore, filesBefore);
}

void TranscriptCounts::itemsChanged(int first, int last, const QList<int>& roles) {
    // Streamed text changes no call.
    if (!roles.isEmpty() && !roles.contains(TranscriptModel::CallRole)) return;
    const qsizetype filesBefore = files_.size();
    for (int row = first; row <= last; ++row)
        if (state_->items().at(row).kind == ThreadState::Item::tool) countPaths(row);
    // An update leaves the number of calls alone, so only a different number of files can raise
    // the signal here.
    notifyIfChanged(toolCalls_, filesBefore);
}

// Takes back what the call counted before, then adds its present paths. If a call had a and b and
// now has b and c, with no other edits, a drops to 0 and leaves, b goes to 0 and back to 1, and c
// enters at 1.
void TranscriptCounts::countPaths(int row) {
    const ToolCall& call = state_->items().at(row).call;
    const QStringList paths = editedPaths(call);
    QStringList& counted = callPaths_[call.id];
    if (counted == paths) return;
    // A path must leave the hash at zero, because the hash's size is the number of files reported.
    for (const QString& path : counted)
        if (--files_[path] == 0) files_.remove(path);
    for (const QString& path : paths) ++files_[path];
    counted = paths;
}

void TranscriptCounts::notifyIfChanged(int toolCalls, qsizetype files) {
    if (toolCalls != toolCalls_ || files != files_.size()) emit changed();
}
