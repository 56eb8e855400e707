#pragma once

#include "connectors/ConnectorStore.h"

#include <QString>
#include <QStringList>
#include <optional>

// What every view that adds a connector does with the store: hand it the record and its header
// secrets, and after a success start one connection test that the view never waits for.
namespace ConnectorAdding {

// The store's refusal or failure as its text, or nothing when the record was added.
std::optional<QString> add(ConnectorStore& store, const Connector& record, const ConnectorStore::Headers& headers);
// Starts a connection test (the first of a new connector, or a refresh of its tools) from the event
// loop; its outcome shows only in the store's status.
void startTest(ConnectorStore& store, const QString& id, bool refresh = false);
// Where the up or down arrow moves the focus from one enabled add button among the candidates, in
// order: the same id at the ends, and an empty text when the focused id is none of them.
QString moved(const QStringList& candidates, const QString& focusedId, bool down);

}  // namespace ConnectorAdding
