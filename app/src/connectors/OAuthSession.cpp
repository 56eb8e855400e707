#include "connectors/OAuthSession.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "foundation/OutsideJson.h"

namespace {

const QString failedExchange = QStringLiteral("OAuth request failed or returned invalid data");

// A cookie jar that keeps nothing, so no cookie of one answer goes back with the next request.
class ForgetfulCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The detail an error answer may carry: only the exact "invalid_redirect_uri" code counts.
std::optional<QByteArray> errorDetail(const QByteArray& body) {
    try {
        const nlohmann::json answer = OutsideJson::parse(body);
        if (answer.is_object() && answer.contains("error") && answer["error"].is_string() &&
            answer["error"].get<std::string>() == "invalid_redirect_uri")
            return QByteArray("invalid_redirect_uri");
    } catch (const nlohmann::json::exception&) {}
    return std::nullopt;
}

// Errors of the transport itself (connection, time-out, TLS, a broken stream, proxies), as opposed
// to the HTTP statuses Qt also reports as errors.
bool transportFailure(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// One exchange: counts the body as it arrives and settles the promise exactly once.
class OAuthExchange : public QObject {
public:
    OAuthExchange(QNetworkReply* reply, OAuthPromise<QByteArray> promise, QObject* parent)
        : QObject(parent), reply_(reply), promise_(std::move(promise)) {
        reply_->setParent(this);
        // Read as it arrives, never collected far ahead of the limit.
        reply_->setReadBufferSize(64 * 1024);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &OAuthExchange::headReceived);
        connect(reply_, &QIODevice::readyRead, this, &OAuthExchange::bodyReceived);
        connect(reply_, &QNetworkReply::finished, this, &OAuthExchange::finished);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] { end(OAuthError::invalid(failedExchange)); });
        deadline_.start(OAuthSession::exchangeTimeoutMs);
        promise_.onCancelled(this, [this] { end(std::nullopt); });
    }

private:
    void headReceived() {
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (!status.isValid() || (length.isValid() && length.toLongLong() > OAuthClient::responseLimit))
            end(OAuthError::invalid(QStringLiteral("Invalid OAuth response")));
    }

    void bodyReceived() {
        if (done_) return;
        const QByteArray bytes = reply_->readAll();
        if (body_.size() + bytes.size() > OAuthClient::responseLimit)
            return end(OAuthError::invalid(QStringLiteral("OAuth response exceeds 1 MB")));
        body_.append(bytes);
    }

    void finished() {
        if (done_) return;
        bodyReceived();
        if (done_) return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (transportFailure(reply_->error()) || !status.isValid()) return end(OAuthError::invalid(failedExchange));
        const int code = status.toInt();
        if (code < 200 || code > 299) return end(OAuthError::http(code, errorDetail(body_)));
        done_ = true;
        promise_.resolve(body_);
        close();
    }

    // Ends with a failure, or with the cancellation error when there is none or the caller cancelled.
    void end(const std::optional<OAuthError>& failure) {
        if (done_) return;
        done_ = true;
        if (!failure || promise_.cancelled())
            promise_.cancel();
        else
            promise_.fail(*failure);
        close();
    }

    void close() {
        deadline_.stop();
        reply_->disconnect(this);
        reply_->abort();
        deleteLater();
    }

    QNetworkReply* reply_;
    OAuthPromise<QByteArray> promise_;
    QTimer deadline_;
    QByteArray body_;
    bool done_ = false;
};

}  // namespace

OAuthSession::OAuthSession() : network_(new QNetworkAccessManager(this)) {
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_->setCookieJar(new ForgetfulCookieJar(network_));
    network_->setTransferTimeout(transferTimeoutMs);
    // No credentials are ever offered: an authentication request is left unanswered, which fails it.
}

QFuture<QByteArray> OAuthSession::send(const OAuthHTTPRequest& prepared) {
    OAuthPromise<QByteArray> promise;
    QNetworkRequest request(QUrl(prepared.url, QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(std::min(prepared.timeoutMs, transferTimeoutMs));
    for (const auto& [name, value] : prepared.headers) request.setRawHeader(name, value);
    QNetworkReply* reply = network_->sendCustomRequest(request, prepared.method, prepared.body);
    new OAuthExchange(reply, promise, this);
    return promise.future();
}

OAuthClient::OAuthClient(Read read, Write write, Delete remove)
    : read(std::move(read)), write(std::move(write)), remove(std::move(remove)),
      session_(std::make_unique<OAuthSession>()) {}

OAuthClient::~OAuthClient() = default;

QFuture<QByteArray> OAuthClient::request(const OAuthHTTPRequest& prepared) { return session_->send(prepared); }
