#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

#include "localserver/MCPHTTPLimits.h"
#include "localserver/MCPHTTPRequestReader.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

// The worker-thread side of the loopback listener: the listening socket and the connections,
// each reading one request. Lives on the listener's worker thread.
class MCPHTTPConnections : public QObject {
    Q_OBJECT
public:
    // Called on the worker thread with a complete request and the connection's id.
    using Received = std::function<void(quint64 id, const MCPHTTPRequest& request)>;

    MCPHTTPConnections(MCPHTTPLimits limits, std::shared_ptr<std::atomic<int>> open, Received received);
    ~MCPHTTPConnections() override;

    // Binds 127.0.0.1 at a port the system chooses; 0 when it could not.
    quint16 bind();
    // Writes the reply to the connection and closes it; a connection already gone is ignored.
    void send(quint64 id, const QByteArray& data);
    // Closes the listener and every connection.
    void shutdown();

signals:
    void failed();

private:
    struct Peer {
        QTcpSocket* socket = nullptr;
        QTimer* deadline = nullptr;
        MCPHTTPRequestReader reader;
        bool finished = false;
    };

    void accept();
    void read(quint64 id, bool peerFinished);
    void close(quint64 id);

    MCPHTTPLimits limits_;
    std::shared_ptr<std::atomic<int>> open_;
    Received received_;
    QTcpServer* server_ = nullptr;
    std::unordered_map<quint64, std::unique_ptr<Peer>> peers_;
    quint64 nextId_ = 0;
};
