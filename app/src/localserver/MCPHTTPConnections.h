#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "localserver/MCPHTTPLimits.h"
#include "localserver/MCPHTTPRequestReader.h"

class QSocketNotifier;
class QTcpServer;
class QTimer;

// The worker-thread side of the loopback listener: the listening socket and the connections,
// each reading one request. A connection is a plain socket rather than a QTcpSocket, since a
// QTcpSocket closes itself when the client ends its sending side, and a client may do that right
// after a complete request and still wait for the answer. Lives on the listener's worker thread.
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
        int descriptor = -1;
        QSocketNotifier* readable = nullptr;
        QSocketNotifier* writable = nullptr;
        QTimer* deadline = nullptr;
        MCPHTTPRequestReader reader;
        // A reply was sent or the request handed on: nothing more is read.
        bool finished = false;
        QByteArray reply;
        qsizetype written = 0;
    };

    void accept(qintptr descriptor);
    // Whether a new connection may open, closing the oldest one still reading at the limit.
    bool makeRoom();
    void read(quint64 id);
    // Writes what the socket takes of the reply; closes the connection once all of it went.
    void write(quint64 id);
    void close(quint64 id);

    MCPHTTPLimits limits_;
    std::shared_ptr<std::atomic<int>> open_;
    Received received_;
    QTcpServer* server_ = nullptr;
    // By id, so oldest first.
    std::map<quint64, std::unique_ptr<Peer>> peers_;
    quint64 nextId_ = 0;
    // One read's room, shared by every connection.
    QByteArray readBuffer_;
};
