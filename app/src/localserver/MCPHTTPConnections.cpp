#include "localserver/MCPHTTPConnections.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "localserver/MCPHTTPReply.h"

namespace {

// Hands each accepted socket on as it is, instead of wrapping it in a QTcpSocket.
class DescriptorServer : public QTcpServer {
public:
    DescriptorServer(std::function<void(qintptr)> accepted, QObject* parent)
        : QTcpServer(parent), accepted_(std::move(accepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override { accepted_(descriptor); }

private:
    std::function<void(qintptr)> accepted_;
};

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

MCPHTTPConnections::MCPHTTPConnections(MCPHTTPLimits limits, std::shared_ptr<std::atomic<int>> open, Received received)
    : limits_(limits), open_(std::move(open)), received_(std::move(received)) {}

MCPHTTPConnections::~MCPHTTPConnections() { shutdown(); }

quint16 MCPHTTPConnections::bind() {
    server_ = new DescriptorServer([this](qintptr descriptor) { accept(descriptor); }, this);
    connect(server_, &QTcpServer::acceptError, this, [this] { emit failed(); });
    if (server_->listen(QHostAddress::LocalHost, 0) && server_->serverPort() != 0) return server_->serverPort();
    delete std::exchange(server_, nullptr);
    return 0;
}

void MCPHTTPConnections::shutdown() {
    for (auto& [id, peer] : std::exchange(peers_, {})) {
        delete peer->readable;
        delete peer->writable;
        delete peer->deadline;
        ::close(peer->descriptor);
    }
    delete std::exchange(server_, nullptr);
    open_->store(0);
}

void MCPHTTPConnections::accept(qintptr descriptor) {
    const int socket = int(descriptor);
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0 || !makeRoom()) {
        ::close(socket);
        return;
    }
    const quint64 id = ++nextId_;
    auto peer = std::make_unique<Peer>();
    peer->descriptor = socket;
    peer->reader = MCPHTTPRequestReader(limits_);
    peer->readable = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(peer->readable, &QSocketNotifier::activated, this, [this, id] { read(id); });
    peer->writable = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    peer->writable->setEnabled(false);
    connect(peer->writable, &QSocketNotifier::activated, this, [this, id] { write(id); });
    // Closed without a reply when no complete request arrived in time; never before the time,
    // as a coarse timer may fire.
    peer->deadline = new QTimer(this);
    peer->deadline->setTimerType(Qt::PreciseTimer);
    peer->deadline->setSingleShot(true);
    connect(peer->deadline, &QTimer::timeout, this, [this, id] { close(id); });
    peer->deadline->start(limits_.deadlineMs);
    peers_.emplace(id, std::move(peer));
    open_->store(int(peers_.size()));
}

bool MCPHTTPConnections::makeRoom() {
    if (int(peers_.size()) < limits_.connections) return true;
    // Connections that hold a slot without sending a whole request must not keep others out: the
    // oldest still reading gives way (a good request arrives within a millisecond, so it is never
    // that one). Requests handed on keep theirs.
    const auto reading =
        std::find_if(peers_.begin(), peers_.end(), [](const auto& entry) { return !entry.second->finished; });
    if (reading == peers_.end()) return false;
    close(reading->first);
    return true;
}

void MCPHTTPConnections::read(quint64 id) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    Peer& peer = *found->second;
    readBuffer_.resize(limits_.read);
    while (!peer.finished) {
        const ssize_t count = ::recv(peer.descriptor, readBuffer_.data(), size_t(readBuffer_.size()), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && wouldBlock(errno)) return;
        // The end of the client's sending, or a failed read, ends a request still incomplete; a
        // complete one was handed on before this was read, and is answered all the same.
        const bool peerFinished = count <= 0;
        const MCPHTTPRequestReader::Step step = peer.reader.feed(
            peerFinished ? QByteArrayView() : QByteArrayView(readBuffer_.constData(), count), peerFinished);
        switch (step.kind) {
            case MCPHTTPRequestReader::Step::Kind::more: continue;
            case MCPHTTPRequestReader::Step::Kind::reject: return send(id, MCPHTTPReply::of(step.status).data());
            case MCPHTTPRequestReader::Step::Kind::request:
                // Handed on: the connection now waits as long as the answer takes, reading nothing more.
                peer.finished = true;
                peer.readable->setEnabled(false);
                peer.deadline->stop();
                received_(id, peer.reader.request());
                return;
        }
    }
}

void MCPHTTPConnections::send(quint64 id, const QByteArray& data) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    Peer& peer = *found->second;
    peer.finished = true;
    peer.readable->setEnabled(false);
    peer.deadline->stop();
    peer.reply = data;
    peer.written = 0;
    write(id);
}

void MCPHTTPConnections::write(quint64 id) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    Peer& peer = *found->second;
    while (peer.written < peer.reply.size()) {
        const ssize_t count = ::send(peer.descriptor, peer.reply.constData() + peer.written,
                                     size_t(peer.reply.size() - peer.written), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && wouldBlock(errno)) {
            peer.writable->setEnabled(true);
            return;
        }
        // A failed write is not retried; the connection closes all the same.
        if (count < 0) break;
        peer.written += count;
    }
    close(id);
}

void MCPHTTPConnections::close(quint64 id) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    std::unique_ptr<Peer> peer = std::move(found->second);
    peers_.erase(found);
    open_->store(int(peers_.size()));
    peer->readable->setEnabled(false);
    peer->writable->setEnabled(false);
    peer->deadline->stop();
    // Runs from their own signals: they go once those return.
    peer->readable->deleteLater();
    peer->writable->deleteLater();
    peer->deadline->deleteLater();
    // Bytes the client sent and nothing read would make closing reset the connection, and the
    // client could lose the reply still on its way; what already arrived is read away first.
    readBuffer_.resize(limits_.read);
    for (qsizetype drained = 0; drained <= limits_.buffer;) {
        const ssize_t count = ::recv(peer->descriptor, readBuffer_.data(), size_t(readBuffer_.size()), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        drained += count;
    }
    ::close(peer->descriptor);
}
