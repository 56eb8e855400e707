/*
 * Carries one request from its token to its result: a bearer token is fetched if there is a
 * provider, the POST goes out, and the reply's signals drive the rest. The handlers call each
 * other, end to body to head, so the status is judged before any byte is used, whichever signal
 * comes first. Every outcome passes through finish(), which empties done_; an empty done_
 * therefore marks an ended exchange. A null reply_ means that no request is on the network.
 */
#include "connectors/MCPHTTPExchange.h"

#include "connectors/MCPHTTPUpstream.h"
#include "connectors/MCPRpcResult.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

MCPHTTPExchange::MCPHTTPExchange(MCPHTTPUpstream* upstream, QNetworkRequest request, QByteArray body, QString id,
                                 bool initialize, bool notification, MCPDone<nlohmann::json> done)
    : QObject(upstream), upstream_(upstream), request_(std::move(request)), body_(std::move(body)), id_(std::move(id)),
      initialize_(initialize), notification_(notification), done_(std::move(done)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { finish(MCPClientError::message("Upstream HTTP request failed or timed out")); });
}

void MCPHTTPExchange::start() {
    if (!upstream_->bearer) return post();
    // The token may come after the exchange was deleted, or after it ended and only awaits
    // deletion; self covers the first case and done_ the second.
    QPointer<MCPHTTPExchange> self(this);
    upstream_->bearer(false, std::nullopt, [self](MCPResult<std::optional<QString>> token) {
        if (!self || !self->done_) return;
        if (!token.ok()) return self->finish(token.error());
        // Without a token the request still goes out, just without this header.
        if (token.value()) self->request_.setRawHeader("Authorization", "Bearer " + token.value()->toUtf8());
        self->post();
    });
}

void MCPHTTPExchange::post() {
    if (!upstream_ || upstream_->stopped_) return finish(MCPClientError::cancelled());
    // Started by the first post and not restarted by the second, so one period covers both
    // attempts and the wait for the new token between them.
    if (!deadline_.isActive()) deadline_.start(upstream_->timeoutMs_);
    // The retry has a status of its own, which headReceived() would skip if the flag stayed set.
    headSeen_ = false;
    reply_ = upstream_->network_->post(request_, body_);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &MCPHTTPExchange::headReceived);
    connect(reply_, &QIODevice::readyRead, this, &MCPHTTPExchange::bodyReceived);
    connect(reply_, &QNetworkReply::finished, this, &MCPHTTPExchange::replyFinished);
}

void MCPHTTPExchange::headReceived() {
    if (headSeen_ || !reply_) return;
    const QVariant statusAttribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status yet: headSeen_ stays false, so a later signal tries again.
    if (!statusAttribute.isValid()) return;
    headSeen_ = true;
    const int status = statusAttribute.toInt();
    // Without a token provider a 401 falls through to the general rule and ends as "Upstream HTTP
    // 401". With one, the first 401 asks for a new token and the second ends in the sign-in error.
    if (status == 401 && upstream_->bearer) {
        if (!firstAttempt_) return finish(MCPClientError::needsSignIn());
        return retryAfterUnauthorized();
    }
    if (status < 200 || status > 299) {
        // The server no longer knows the session, so later requests must not name it.
        if (status == 404) upstream_->sessionId_.reset();
        return finish(MCPClientError::message(QStringLiteral("Upstream HTTP %1").arg(status)));
    }
    // Each initialize reply settles the session anew; one without the header clears an older id.
    if (initialize_) {
        if (reply_->hasRawHeader("Mcp-Session-Id"))
            upstream_->sessionId_ = reply_->rawHeader("Mcp-Session-Id");
        else
            upstream_->sessionId_.reset();
    }
    // Any 2xx status completes a notification; its body is not read.
    if (notification_) return finish(nlohmann::json::object());
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // A declared length above the limit fails before the body is read. The header may be absent,
    // so bodyReceived() counts the bytes as well.
    if (length.isValid() && length.toLongLong() > MCPRPCUpstream::sizeLimit)
        return finish(MCPClientError::message("Upstream response exceeds 4 MB"));
    // Comparing the start lets parameters follow, as in "text/event-stream; charset=utf-8".
    eventStream_ = reply_->rawHeader("Content-Type").toLower().startsWith("text/event-stream");
}

void MCPHTTPExchange::retryAfterUnauthorized() {
    const std::optional<QByteArray> challenge = reply_->hasRawHeader("WWW-Authenticate")
                                                    ? std::optional<QByteArray>(reply_->rawHeader("WWW-Authenticate"))
                                                    : std::nullopt;
    // abort() emits finished, so reply_ is cleared and the signals are cut first; otherwise the
    // dropped 401 would be handled as the end of the exchange.
    QNetworkReply* reply = std::exchange(reply_, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    firstAttempt_ = false;
    QPointer<MCPHTTPExchange> self(this);
    upstream_->bearer(true, challenge, [self](MCPResult<std::optional<QString>> token) {
        if (!self || !self->done_) return;
        if (!token.ok()) return self->finish(mapped(token.error()));
        // Unlike in start(), a missing token ends the exchange here, because the server has
        // already refused the request.
        if (!token.value()) return self->finish(MCPClientError::needsSignIn());
        self->request_.setRawHeader("Authorization", "Bearer " + token.value()->toUtf8());
        self->post();
    });
}

void MCPHTTPExchange::bodyReceived() {
    headReceived();
    // The head may just have ended the exchange or begun a retry. If the provider answered at
    // once, reply_ is already the second request and headSeen_ is false again, so nothing is read
    // from it yet.
    if (!reply_ || !headSeen_) return;
    const QByteArray chunk = reply_->readAll();
    // The count runs over the whole exchange, skipped stream lines included, and is checked before
    // the chunk is stored.
    if (bytesRead_ + chunk.size() > MCPRPCUpstream::sizeLimit)
        return finish(MCPClientError::message("Upstream response exceeds 4 MB"));
    bytesRead_ += chunk.size();
    if (!eventStream_) {
        buffer_.append(chunk);
        return;
    }
    QPointer<MCPHTTPExchange> self(this);
    qsizetype start = 0;
    // A line may be split between chunks, so buffer_ keeps the unfinished tail. After "da", the
    // chunk "ta: 1\nx" completes the line "data: 1" and leaves "x" for the next one.
    for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', start)) {
        buffer_.append(chunk.constData() + start, end - start);
        start = end + 1;
        streamLine(std::exchange(buffer_, {}));
        // The line may have ended the exchange, and the done callback may even have deleted the
        // upstream, which owns this object.
        if (!self || !done_) return;
    }
    buffer_.append(chunk.constData() + start, chunk.size() - start);
}

void MCPHTTPExchange::streamLine(const QByteArray& line) {
    // Only "data:" lines are read; the others are skipped unread, valid UTF-8 or not.
    if (!line.startsWith("data:")) return;
    // Clears the error state of an earlier bad line, which would otherwise condemn this one too.
    utf8_.resetState();
    const QString text = utf8_(line);
    if (utf8_.hasError()) return;
    // Drops the five characters of "data:" and the surrounding blanks, including the "\r" left by
    // a CRLF line end.
    const QByteArray payload = text.mid(5).trimmed().toUtf8();
    auto result = rpcResult(payload, id_);
    if (!result.ok()) return finish(mapped(result.error()));
    // A result without a value is not the awaited reply; the exchange stays open for the next
    // line.
    if (result.value()) finish(std::move(*result.value()));
}

void MCPHTTPExchange::replyFinished() {
    if (!reply_) return;
    // Takes in bytes that no earlier signal delivered.
    bodyReceived();
    // Either the exchange has ended or a retry is waiting for its token and has no reply yet.
    if (!done_ || !reply_) return;
    // The "Invalid" text is left for one case: the reply finished without an error but never had
    // an HTTP status.
    if (!headSeen_ || reply_->error() != QNetworkReply::NoError)
        return finish(MCPClientError::message(headSeen_ || reply_->error() != QNetworkReply::NoError
                                                  ? "Upstream HTTP request failed or timed out"
                                                  : "Invalid upstream HTTP response"));
    if (eventStream_) return finish(MCPClientError::message("Upstream closed without a matching response"));
    auto result = rpcResult(buffer_, id_);
    if (!result.ok()) return finish(mapped(result.error()));
    if (!result.value()) return finish(MCPClientError::message("Upstream closed without a matching response"));
    finish(std::move(*result.value()));
}

void MCPHTTPExchange::abandon() {
    finish(reply_ ? MCPClientError::message("Upstream HTTP request failed or timed out") : MCPClientError::cancelled());
}

// Only the first call has an effect. done_ is taken out before it is called, so a callback that
// leads back here finds it empty. It runs last because it may delete the upstream and this object
// with it; deleteLater() is used because member functions may still be running further up the
// stack.
void MCPHTTPExchange::finish(MCPResult<nlohmann::json> result) {
    if (!done_) return;
    deadline_.stop();
    if (QNetworkReply* reply = std::exchange(reply_, nullptr)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (upstream_) upstream_->exchanges_.removeOne(this);
    auto done = std::exchange(done_, nullptr);
    deleteLater();
    done(std::move(result));
}

// Only a JsonReader error is replaced; the other kinds, RpcError among them, pass unchanged.
MCPClientError MCPHTTPExchange::mapped(const MCPClientError& error) {
    if (error.kind == MCPClientError::Kind::JsonReader)
        return MCPClientError::message("Upstream HTTP request failed or timed out");
    return error;
}
