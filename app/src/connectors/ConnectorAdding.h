#pragma once

#include "connectors/ConnectorStore.h"

#include <QString>
#include <optional>

// What every view that adds a connector does with the store: hand it the record and its header
// secrets, and after a success start one connection test that the view never waits for.
namespace ConnectorAdding {

// The store's refusal or failure as its text, or nothing when the record was added.
std::optional<QString> add(ConnectorStore& store, const Connector& record, const ConnectorStore::Headers& headers);
// Starts the first connection test of a new connector from the event loop; its outcome shows only in
// the store's status.
void startTest(ConnectorStore& store, const QString& id);

}  // namespace ConnectorAdding
