#include "connectors/ConnectorAdding.h"

#include <QPointer>

namespace ConnectorAdding {

std::optional<QString> add(ConnectorStore& store, const Connector& record, const ConnectorStore::Headers& headers) {
    // The store's refusals and its keyring's failures read as the sentences the user should see.
    try {
        store.add(record, headers);
    } catch (const MCPClientError& error) {
        return store.redacted(error.text);
    } catch (const KeychainStorageError& error) { return store.redacted(error.text); } catch (...) {
        return store.safeError(std::current_exception());
    }
    return std::nullopt;
}

void startTest(ConnectorStore& store, const QString& id) {
    QPointer<ConnectorStore> target(&store);
    QMetaObject::invokeMethod(
        &store,
        [target, id] {
            if (target) target->test(id, false);
        },
        Qt::QueuedConnection);
}

}  // namespace ConnectorAdding
