/*
 * Wraps the store for views that add connectors: exceptions from adding become text to show, and
 * the connection test is queued rather than run in the caller. It also works out arrow-key
 * movement between add buttons.
 */
#include "connectors/ConnectorAdding.h"

#include <QPointer>
#include <algorithm>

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

void startTest(ConnectorStore& store, const QString& id, bool refresh) {
    QPointer<ConnectorStore> target(&store);
    // Queuing lets the caller return before the test begins; the id is captured by value because
    // the caller's reference may be gone by then.
    QMetaObject::invokeMethod(
        &store,
        [target, id, refresh] {
            if (target) target->test(id, refresh);
        },
        Qt::QueuedConnection);
}

QString moved(const QStringList& candidates, const QString& focusedId, bool down) {
    const qsizetype at = candidates.indexOf(focusedId);
    if (at < 0) return QString();
    // Clamping keeps the focus at the ends: with three candidates, moving down from position 2
    // gives 3, cut back to 2.
    return candidates.at(std::clamp<qsizetype>(at + (down ? 1 : -1), 0, candidates.size() - 1));
}

}  // namespace ConnectorAdding
