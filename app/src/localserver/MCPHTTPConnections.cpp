#include "localserver/MCPHTTPConnections.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "localserver/MCPHTTPReply.h"

MCPHTTPConnections::MCPHTTPConnections(MCPHTTPLimits limits, std::shared_ptr<std::atomic<int>> open, Received received)
    : limits_(limits), open_(std::move(open)), received_(std::move(received)) {}

MCPHTTPConnections::~MCPHTTPConnections() { shutdown(); }

quint16 MCPHTTPConnections::bind() {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &MCPHTTPConnections::accept);
    connect(server_, &QTcpServer::acceptError, this, [this] { emit failed(); });
    if (server_->listen(QHostAddress::LocalHost, 0) && server_->serverPort() != 0) return server_->serverPort();
    delete std::exchange(server_, nullptr);
    return 0;
}

void MCPHTTPConnections::shutdown() {
    // The sockets first: they are the listening socket's children and go with it.
    for (auto& [id, peer] : std::exchange(peers_, {})) {
        peer->socket->disconnect(this);
        peer->socket->abort();
        delete peer->socket;
    }
    delete std::exchange(server_, nullptr);
    open_->store(0);
}

void MCPHTTPConnections::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (int(peers_.size()) >= limits_.connections) {
            socket->abort();
            delete socket;
            continue;
        }
        const quint64 id = ++nextId_;
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        peer->reader = MCPHTTPRequestReader(limits_);
        // Closed without a reply when no complete request arrived in time.
        peer->deadline = new QTimer(socket);
        peer->deadline->setSingleShot(true);
        connect(peer->deadline, &QTimer::timeout, this, [this, id] { close(id); });
        peer->deadline->start(limits_.deadlineMs);
        connect(socket, &QIODevice::readyRead, this, [this, id] { read(id, false); });
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, id] { read(id, true); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, id] { close(id); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                read(id, true);
            else
                close(id);
        });
        peers_.emplace(id, std::move(peer));
        open_->store(int(peers_.size()));
        read(id, false);
    }
}

void MCPHTTPConnections::read(quint64 id, bool peerFinished) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    Peer& peer = *found->second;
    if (peer.finished) return;
    MCPHTTPRequestReader::Step step;
    bool readAny = false;
    while (peer.socket->bytesAvailable() > 0) {
        const QByteArray bytes = peer.socket->read(limits_.read);
        if (bytes.isEmpty()) break;
        readAny = true;
        step = peer.reader.feed(bytes, false);
        if (step.kind != MCPHTTPRequestReader::Step::Kind::more) break;
    }
    if (step.kind == MCPHTTPRequestReader::Step::Kind::more && (peerFinished || !readAny))
        step = peer.reader.feed({}, peerFinished);
    switch (step.kind) {
        case MCPHTTPRequestReader::Step::Kind::more: return;
        case MCPHTTPRequestReader::Step::Kind::reject:
            peer.finished = true;
            peer.deadline->stop();
            return send(id, MCPHTTPReply::of(step.status).data());
        case MCPHTTPRequestReader::Step::Kind::request:
            // Handed on: the connection now waits as long as the answer takes.
            peer.finished = true;
            peer.deadline->stop();
            received_(id, peer.reader.request());
            return;
    }
}

void MCPHTTPConnections::send(quint64 id, const QByteArray& data) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    QTcpSocket* socket = found->second->socket;
    found->second->finished = true;
    socket->write(data);
    // Closes once the reply is written, or at once when the write failed.
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) close(id);
}

void MCPHTTPConnections::close(quint64 id) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    std::unique_ptr<Peer> peer = std::move(found->second);
    peers_.erase(found);
    open_->store(int(peers_.size()));
    peer->socket->disconnect(this);
    peer->socket->abort();
    peer->socket->deleteLater();
}
