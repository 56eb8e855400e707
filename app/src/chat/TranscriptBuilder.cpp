/*
 * Turns the items of a chat into display rows in two passes. The first gathers neighbouring tool
 * calls into one group and copies the other items across. The second replaces notes that mark an
 * engine switch with switch rows, merging neighbours.
 */
#include "chat/TranscriptBuilder.h"

using Item = ThreadState::Item;
using Row = TranscriptBuilder::Row;

QList<Row> TranscriptBuilder::rows(const QList<Item>& items, bool running, const QHash<QString, int>& thoughtSeconds) {
    QList<Row> result;
    QList<ToolCall> pending;
    auto flush = [&] {
        if (pending.isEmpty()) return;
        // The id comes from the first call and must be read before the list is moved out. It stays
        // the same while further calls join the group.
        Row group{Row::group, QStringLiteral("g-") + pending.first().id};
        group.calls = std::move(pending);
        result.append(std::move(group));
        pending.clear();
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (item.kind == Item::tool) {
            pending.append(item.call);
            continue;
        }
        flush();
        switch (item.kind) {
        case Item::user: result.append({Row::user, item.id, item.text}); break;
        case Item::assistant: result.append({Row::assistant, item.id, item.text}); break;
        case Item::note: result.append({Row::note, item.id, item.text}); break;
        case Item::thought: {
            Row thought{Row::thought, item.id, item.text};
            // A thought is live only as the last item of a running chat; the measured seconds are
            // set only once it is not.
            thought.live = running && i == items.size() - 1;
            if (!thought.live && thoughtSeconds.contains(item.id)) thought.seconds = thoughtSeconds.value(item.id);
            result.append(std::move(thought));
            break;
        }
        case Item::tool: break;
        }
    }
    // Tool calls at the end have no later item to flush them.
    flush();
    return result;
}

QList<Row> TranscriptBuilder::rows(const ThreadState& state) {
    QHash<QString, const ThreadState::SwitchHistory::Row*> switches;
    for (const auto& entry : state.switchHistory().rows) switches.insert(entry.id, &entry);
    const bool running = state.status().kind == ThreadState::Status::running;
    QList<Row> result;
    for (Row& row : rows(state.items(), running, state.thoughtSeconds())) {
        // Only note rows are looked up, so another row with the same id is left alone.
        const auto entry = row.kind == Row::note ? switches.constFind(row.id) : switches.constEnd();
        if (entry == switches.constEnd()) {
            result.append(std::move(row));
        } else if (!result.isEmpty() && result.last().kind == Row::switches) {
            // Two adjacent switch notes s1 and s2 become one row with id s1 and two entries; any
            // row between them starts a new one.
            result.last().entries.append(**entry);
        } else {
            Row merged{Row::switches, row.id};
            merged.entries.append(**entry);
            result.append(std::move(merged));
        }
    }
    return result;
}
