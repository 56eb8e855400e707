/*
 * Runs a small HTTP server on the local machine that waits for the browser's return from sign-in
 * and gives the code from it. start() binds the port, then code() installs the handler and opens
 * the browser. Each accepted socket collects bytes in receive() until parseHead() and the body
 * length make up a request; callbackResponse() judges it, and answer() sends the page. The waiting
 * future settles only once that reply has ended, through the response's finished action. stop() is
 * final: the object cannot listen again afterwards.
 */
#include "connectors/OAuthLoopback.h"

#include "connectors/OAuthURL.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A request the server closes without answering.
struct Malformed {};

// The message goes into the page without HTML escaping, so it must be a fixed sentence and not
// text from the request.
QByteArray page(const QString& message) {
    return QByteArrayLiteral(
               "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Ormiva</title><body><p>") +
           message.toUtf8() + QByteArrayLiteral("</p></body></html>");
}

}  // namespace

OAuthLoopback::OAuthLoopback(quint16 port, Limits limits, QObject* parent)
    : QObject(parent), port_(port), limits_(limits), listener_(new QTcpServer(this)) {
    connect(listener_, &QTcpServer::newConnection, this, &OAuthLoopback::accept);
}

OAuthLoopback::~OAuthLoopback() { stop(); }

quint16 OAuthLoopback::start() {
    // Port 0 lets the system choose a free port, which is why the caller must use the returned
    // number. A failed bind stops the object for good, so another attempt needs a new one.
    if (stopped_ || !listener_->listen(QHostAddress::LocalHost, port_)) {
        stop();
        throw OAuthError::invalid(QStringLiteral("Could not bind the OAuth callback port"));
    }
    return listener_->serverPort();
}

QFuture<QString> OAuthLoopback::code(const QString& redirect, const QString& state,
                                     const std::function<QFuture<void>()>& open) {
    OAuthPromise<QString> promise;
    if (stopped_) {
        promise.cancel();
        return promise.future();
    }
    // The promise is kept in callback_ while a sign-in is waiting. Whoever ends the wait empties
    // it, so a later path finds nothing left to settle.
    callback_ = promise;
    handler_ = [this, redirect, state](const Request& request) { return callbackResponse(request, redirect, state); };
    promise.onCancelled(this, [this] { stop(); });
    // Deferred to the event loop so that the caller holds the future before the browser is opened;
    // if it has settled by then, nothing is opened.
    QTimer::singleShot(0, this, [this, promise, open] {
        if (promise.settled()) return;
        whenFinished(open(), this, [this, promise](QFuture<void> opened) {
            // Qt reports a failed future as cancelled too, so this lets both through. A successful
            // opening changes nothing here, as the code arrives by way of the callback request.
            if (!opened.isCanceled() || !callback_ || promise.settled()) return;
            try {
                // Rethrows the stored exception of a failed opening. A plain cancellation returns
                // normally and reaches the cancel() below.
                opened.waitForFinished();
            } catch (...) {
                callback_.reset();
                return promise.fail(std::current_exception());
            }
            callback_.reset();
            promise.cancel();
        });
    });
    return promise.future();
}

void OAuthLoopback::stop() {
    if (stopped_) return;
    // Set before anything is closed, so a nested call from a signal or a continuation returns at
    // once.
    stopped_ = true;
    listener_->close();
    handler_ = nullptr;
    for (auto it = connections_.begin(); it != connections_.end();) {
        // A reply already on its way is left to finish; everything else is closed now.
        if (it->answered) {
            ++it;
            continue;
        }
        QTcpSocket* socket = it.key();
        // The entry goes before abort(), whose signals may call receive() or drop() right away;
        // both then find nothing and leave the map alone during this loop.
        it = connections_.erase(it);
        socket->abort();
        socket->deleteLater();
    }
    // Emptied before the promise is cancelled, so code run by the cancellation no longer sees a
    // waiting sign-in.
    if (callback_) std::exchange(callback_, std::nullopt)->cancel();
}

void OAuthLoopback::accept() {
    // One signal can stand for several waiting connections, hence the loop.
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        if (stopped_ || connections_.size() >= limits_.connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connections_.insert(socket, {});
        connect(socket, &QIODevice::readyRead, this, [this, socket] { receive(socket, false); });
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, socket] { receive(socket, true); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            // The peer may close right after sending a complete request, so the remaining bytes
            // are still read; other errors drop the connection.
            if (error == QAbstractSocket::RemoteHostClosedError)
                receive(socket, true);
            else
                drop(socket);
        });
        // Counts from acceptance, whatever progress was made, and so also ends a reply the peer
        // does not take. With the socket as context the timer goes away together with it.
        QTimer::singleShot(limits_.lifetimeMs, socket, [this, socket] { drop(socket); });
        // Bytes that came in before readyRead was connected would raise no new signal, so they are
        // fetched here.
        receive(socket, false);
    }
}

void OAuthLoopback::drop(QTcpSocket* socket) {
    // The entry marks a live connection, which makes a second call for the same socket harmless.
    if (!connections_.remove(socket)) return;
    // Cuts only the connections whose receiver is this object. Those made by answer() have the
    // socket as receiver, so dropping an unfinished reply still runs its finished action.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void OAuthLoopback::receive(QTcpSocket* socket, bool peerFinished) {
    const auto found = connections_.find(socket);
    // Once a reply is under way, further bytes from the peer are ignored.
    if (found == connections_.end() || found->answered) return;
    if (stopped_) return drop(socket);
    Connection& connection = *found;
    do {
        connection.buffer += socket->read(limits_.readSize);
        // The limit covers head and body together and is checked after each read, so the buffer
        // can exceed it by at most one read.
        if (connection.buffer.size() > limits_.buffered) return drop(socket);
        if (!connection.head && !connection.undecodable) {
            // Only the new bytes (and the three before them) can complete the blank line.
            const qsizetype end = connection.buffer.indexOf("\r\n\r\n", std::max<qsizetype>(0, connection.scanned - 3));
            connection.scanned = connection.buffer.size();
            if (end >= 0) {
                try {
                    connection.head = parseHead(QByteArrayView(connection.buffer).first(end), connection.length);
                } catch (const Malformed&) { return drop(socket); }
                // A head that is not UTF-8 never completes; the limits end the connection.
                connection.undecodable = !connection.head;
                // Skips the four bytes of the blank line: with the head ending at 120 the body
                // starts at 124, and a length of 10 needs 134 bytes in the buffer.
                connection.bodyStart = end + 4;
            }
        }
        if (connection.head && connection.buffer.size() - connection.bodyStart >= connection.length) {
            Request request = *connection.head;
            request.body = connection.buffer.mid(connection.bodyStart, connection.length);
            // Must return at once: answer() can remove the entry, after which the connection
            // reference is no longer valid. Bytes beyond the stated length are not looked at.
            return answer(socket, handler_ ? handler_(request) : Response{});
        }
    } while (socket->bytesAvailable() > 0);
    // No complete request came and none can follow, so the connection is closed without a reply.
    if (peerFinished || socket->state() != QAbstractSocket::ConnectedState) drop(socket);
}

// Has three endings: a request with its body length in length, nothing for bytes that are not
// UTF-8, and Malformed for a head that breaks the rules below.
std::optional<OAuthLoopback::Request> OAuthLoopback::parseHead(QByteArrayView bytes, qint64& length) const {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString head = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    const QStringList lines = head.split(QStringLiteral("\r\n"));
    const QStringList words = lines.first().split(u' ', Qt::SkipEmptyParts);
    // Needs method, target and version, though the version itself is not checked. The target must
    // start with exactly one slash, which also refuses a full address in its place.
    if (words.size() != 3 || !words[1].startsWith(u'/') || words[1].startsWith(QLatin1String("//"))) throw Malformed{};
    Request request{words[0], words[1], {}, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(u':');
        if (colon < 0) throw Malformed{};
        const QString name = lines[i].first(colon).toLower();
        // Names are compared in lower case, and a repeated one is refused so that Host and
        // Content-Length have a single value.
        if (request.headers.contains(name)) throw Malformed{};
        request.headers.insert(name, OAuthURL::trimmedBlanks(QStringView(lines[i]).sliced(colon + 1)));
    }
    // The end of the body is found by Content-Length alone, so a chunked body could not be read.
    if (request.headers.contains(QStringLiteral("transfer-encoding"))) throw Malformed{};
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString lengthText = request.headers.value(QStringLiteral("content-length"), QStringLiteral("0"));
    bool numeric = false;
    // A text that is no decimal number and one too large for 64 bits both leave numeric false and
    // are refused below. A sign is allowed: +5 counts as 5, while -1 fails the range check.
    length = decimal.match(lengthText).hasMatch() ? lengthText.toLongLong(&numeric) : -1;
    if (!numeric || length < 0 || length > limits_.contentLength) throw Malformed{};
    return request;
}

QByteArray OAuthLoopback::encode(const Response& response) {
    // The length is the body's size in bytes, not characters. Closing is announced because each
    // connection gets one reply.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) +
                       " Response\r\nConnection: close\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                       "\r\n";
    for (const auto& [name, value] : response.headers) bytes += name + ": " + value + "\r\n";
    return bytes + "\r\n" + response.body;
}

void OAuthLoopback::answer(QTcpSocket* socket, const Response& response) {
    // Marked before writing, so receive() takes no second request from this socket and stop() lets
    // the reply finish.
    connections_[socket].answered = true;
    QPointer<OAuthLoopback> self(this);
    // Shared by all copies of done: the last write, an error and the disconnect can each call it,
    // and disconnecting inside it may call it again, but only the first call counts.
    auto sent = std::make_shared<bool>(false);
    const std::function<void()> finished = response.finished;
    const auto done = [self, socket, sent, finished] {
        if (std::exchange(*sent, true)) return;
        if (self) {
            self->connections_.remove(socket);
            socket->disconnect(self);
        }
        // Unlike abort(), this lets data still waiting in the socket go out.
        socket->disconnectFromHost();
        socket->deleteLater();
        if (finished) finished();
    };
    connect(socket, &QIODevice::bytesWritten, socket, [socket, done] {
        if (socket->bytesToWrite() == 0) done();
    });
    connect(socket, &QAbstractSocket::errorOccurred, socket, done);
    connect(socket, &QAbstractSocket::disconnected, socket, done);
    // A write that fails at once, or a peer already gone, may bring no further signal, so the
    // reply is ended here.
    if (socket->write(encode(response)) < 0 || socket->state() != QAbstractSocket::ConnectedState) done();
}

OAuthLoopback::Response OAuthLoopback::callbackResponse(const Request& request, const QString& redirect,
                                                        const QString& state) {
    const QString host = request.headers.value(QStringLiteral("host"));
    const QString url = QStringLiteral("http://") + host + request.target;
    const std::optional<OAuthURL> parts = OAuthURL::split(url);
    QString path = parts ? OAuthURL::decoded(parts->path) : QString();
    if (path.endsWith(u'/')) path.chop(1);
    // Other requests, such as a browser's for an icon, get the default response without a finished
    // action, so the sign-in keeps waiting.
    if (request.method != QLatin1String("GET") || !request.headers.contains(QStringLiteral("host")) || !parts ||
        path != QLatin1String("/callback"))
        return {};
    OAuthOutcome<QString> outcome;
    try {
        // A refused callback ends the sign-in as well: its error is kept as the outcome and
        // delivered after the 400 page.
        outcome.value = OAuthClient::callback(url, redirect, state);
    } catch (const OAuthError&) { outcome.error = std::current_exception(); }
    Response response;
    response.status = outcome.value ? 200 : 400;
    response.body = page(outcome.value ? QStringLiteral("You can return to Ormiva")
                                       : QStringLiteral("Sign-in could not be completed. Return to Ormiva"));
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Cache-Control", "no-store"},
                        {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
                        {"Referrer-Policy", "no-referrer"}};
    QPointer<OAuthLoopback> self(this);
    response.finished = [self, outcome] {
        // By the time the reply has ended, the object may be gone or stop() may have cancelled the
        // sign-in; the outcome is then discarded.
        if (!self || !self->callback_) return;
        std::exchange(self->callback_, std::nullopt)->settle(outcome);
    };
    return response;
}

QString OAuthClient::callback(const QString& url, const QString& redirect, const QString& state) {
    const auto fail = [](const char* sentence) { return OAuthError::invalid(QString::fromLatin1(sentence)); };
    const std::optional<OAuthURL> request = OAuthURL::split(url);
    const std::optional<OAuthURL> expected = OAuthURL::split(redirect);
    if (!request || !expected || request->scheme != expected->scheme || request->host != expected->host ||
        request->portNumber() != expected->portNumber() ||
        OAuthURL::decoded(request->path) != QLatin1String("/callback") || request->fragment || request->user ||
        request->password)
        throw fail("Invalid OAuth callback");
    // Values are collected in lists so that repeated parameters can be told from single ones; an
    // entry is nothing when the name came without a value.
    QList<std::optional<QString>> states;
    QList<std::optional<QString>> codes;
    bool declined = false;
    for (const auto& [name, value] : request->queryItems()) {
        if (name == QLatin1String("state"))
            states.append(value);
        else if (name == QLatin1String("code"))
            codes.append(value);
        else if (name == QLatin1String("error"))
            declined = true;
    }
    // Checked before the error and the code, so an answer with a foreign state is refused as such,
    // whatever else it holds.
    if (states.size() != 1 || states.first() != state) throw fail("OAuth callback state did not match");
    // Comes before the code check because a declined sign-in brings no code and would otherwise be
    // reported as a missing one.
    if (declined) throw fail("Sign-in was declined by the authorization server");
    if (codes.size() != 1 || !codes.first() || codes.first()->isEmpty()) throw fail("OAuth callback is missing a code");
    return *codes.first();
}
