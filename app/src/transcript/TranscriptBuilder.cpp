/*
 * Turns a thread's items into transcript rows in a single pass. Neighbouring tool calls gather
 * into one group row, and adjacent notes known from the switch history merge into one switches
 * row. Each row travels in a span with the half-open range of item indexes it covers; rows() then
 * strips the ranges off.
 */
#include "transcript/TranscriptBuilder.h"

using Item = ThreadState::Item;
using Row = TranscriptBuilder::Row;
using Span = TranscriptBuilder::Span;
using SwitchRow = ThreadState::SwitchHistory::Row;

namespace {

Row makeRow(Row::Kind kind, const QString& id, const QString& text = {}) {
    Row row;
    row.kind = kind;
    row.id = id;
    row.text = text;
    return row;
}

// Rows of items[first, end); notes whose ids `switches` knows become switches rows,
// adjacent ones merged.
QList<Span> build(const QList<Item>& items, qsizetype first, qsizetype end, bool running,
                  const QHash<QString, int>& thoughtSeconds, const QHash<QString, const SwitchRow*>& switches) {
    QList<Span> result;
    // Index of the first tool call of the open group, -1 when none is open.
    qsizetype pending = -1;
    auto flush = [&](qsizetype upTo) {
        if (pending < 0) return;
        // The id comes from the first call, so it stays the same while calls are added at the
        // group's end.
        Span group{makeRow(Row::group, QStringLiteral("g-") + items[pending].call.id), pending, upTo};
        for (qsizetype i = pending; i < upTo; ++i) group.row.calls.append(items[i].call);
        result.append(std::move(group));
        pending = -1;
    };
    for (qsizetype i = first; i < end; ++i) {
        const Item& item = items[i];
        if (item.kind == Item::tool) {
            if (pending < 0) pending = i;
            continue;
        }
        // Closes the group before this item adds its own row, which keeps rows in item order:
        // user, tool, tool, assistant gives [0,1), [1,3), [3,4).
        flush(i);
        switch (item.kind) {
            case Item::user: result.append({makeRow(Row::user, item.id, item.text), i, i + 1}); break;
            case Item::assistant: result.append({makeRow(Row::assistant, item.id, item.text), i, i + 1}); break;
            case Item::note: {
                const auto entry = switches.constFind(item.id);
                if (entry == switches.constEnd()) {
                    result.append({makeRow(Row::note, item.id, item.text), i, i + 1});
                } else if (!result.isEmpty() && result.last().row.kind == Row::switches && result.last().end == i) {
                    // The previous switches row ends right at this note, so it grows and keeps the
                    // first note's id: notes 4 and 5 share [4,6).
                    result.last().row.entries.append(**entry);
                    result.last().end = i + 1;
                } else {
                    Span merged{makeRow(Row::switches, item.id), i, i + 1};
                    merged.row.entries.append(**entry);
                    result.append(std::move(merged));
                }
                break;
            }
            case Item::thought: {
                Span thought{makeRow(Row::thought, item.id, item.text), i, i + 1};
                // Compared with the whole list, not with `end`, so a thought that merely closes a
                // partial range is not taken for live.
                thought.row.live = running && i == items.size() - 1;
                if (!thought.row.live && thoughtSeconds.contains(item.id))
                    thought.row.seconds = thoughtSeconds.value(item.id);
                result.append(std::move(thought));
                break;
            }
            case Item::tool: break;
        }
    }
    // A group reaching the end of the range has no later item to close it.
    flush(end);
    return result;
}

QList<Row> rowsOf(QList<Span> spans) {
    QList<Row> rows;
    rows.reserve(spans.size());
    for (Span& span : spans) rows.append(std::move(span.row));
    return rows;
}

}  // namespace

QList<Row> TranscriptBuilder::rows(const QList<Item>& items, bool running, const QHash<QString, int>& thoughtSeconds) {
    // Without a switch history every note stays a plain note row.
    return rowsOf(build(items, 0, items.size(), running, thoughtSeconds, {}));
}

QList<Row> TranscriptBuilder::rows(const ThreadState& state) { return rowsOf(spans(state, 0, state.items().size())); }

// A range starting inside a run of tool calls yields a group with only the later calls and another
// id, so `first` should not split a run.
QList<Span> TranscriptBuilder::spans(const ThreadState& state, qsizetype first, qsizetype end) {
    QHash<QString, const SwitchRow*> switches;
    // The map only borrows the entries; build() copies those it uses.
    for (const SwitchRow& entry : state.switchHistory().rows) switches.insert(entry.id, &entry);
    return build(state.items(), first, end, state.status().kind == ThreadState::Status::running, state.thoughtSeconds(),
                 switches);
}
