#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "bridge/BoundaryRecords.h"

// The application's own MCP server, as the core client creates and calls it.
class MCPServer : public QObject {
    Q_OBJECT
public:
    using MessageSearch = std::function<QList<MessageSearchResult>(
        const QString& query, const QList<SearchSession>& sessions, const std::optional<QString>& agentId)>;

    // With its defaults: the tools switch reads "qv.kelvaranTools" each time, the shared
    // connector store, a new local API over the data directory. Starts no listener.
    explicit MCPServer(QObject* parent);

    // Answers the session-search tool; throws the core's error.
    MessageSearch searchMessages;

    // Removes the access tokens of these endpoint addresses, so their requests are
    // refused; addresses it does not know are ignored.
    void revoke(const QStringList& endpoints);
};
