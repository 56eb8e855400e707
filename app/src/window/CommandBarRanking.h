#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "window/CommandBarItem.h"

// How the palette ranks its rows as the user types: a substring scores by how early it
// starts, anything else by a greedy subsequence walk; rows that do not match are dropped.
namespace CommandBarRanking {

// The score of `query` in `text` (both lower-cased by the caller), or none when the text
// lacks the query's characters in order. Positions count user-perceived characters.
std::optional<int> fuzzy(const QString& query, const QString& text);

// The rows for the typed query, best first; equal scores keep the built order. A blank
// query keeps every row in its built order.
QList<CommandBarItem> filtered(const QList<CommandBarItem>& items, const QString& query);

// Whether row `index` starts a run of its group and so is drawn under a header.
bool startsGroup(const QList<CommandBarItem>& items, qsizetype index);

// The list's natural height: 30 per row, 30 per group header, 8 of bottom inset.
double resultHeight(const QList<CommandBarItem>& items);

}  // namespace CommandBarRanking
