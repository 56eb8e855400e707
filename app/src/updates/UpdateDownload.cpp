/*
 * Streams one HTTP answer into a caller's device and ends it with `finished`. `start` sends the
 * request, `read` moves arriving bytes to the sink while counting them, and `done` or `fail`
 * reports the outcome. `reply_` marks the transfer as live: whoever ends it clears that pointer
 * first, so later calls find nothing to do. The sink is borrowed and must outlive the transfer.
 */
#include "updates/UpdateDownload.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>

namespace {

constexpr int transferTimeoutMs = 60 * 1000;

// Keeps no cookie from any answer and sends none.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
};

bool secure(const QUrl& address) { return address.scheme() == QLatin1String("https") && !address.host().isEmpty(); }

}  // namespace

UpdateDownload::UpdateDownload(QNetworkAccessManager& network, QObject* parent) : QObject(parent), network_(network) {}

UpdateDownload::~UpdateDownload() { abort(); }

QNetworkAccessManager* UpdateDownload::makeNetwork(QObject* parent) {
    auto* network = new QNetworkAccessManager(parent);
    network->setCookieJar(new NoCookies(network));
    network->setTransferTimeout(transferTimeoutMs);
    return network;
}

void UpdateDownload::start(const QUrl& address, QIODevice& sink, quint64 limit) {
    sink_ = &sink;
    limit_ = limit;
    total_ = 0;
    if (!secure(address)) {
        // Queued so that `finished` comes after `start` has returned, as it does for a request
        // that went out.
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("The update address is not https")); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(address);
    // Under this policy Qt holds a redirect until `redirectAllowed` is emitted, so the handler
    // below can test the target before it is contacted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(transferTimeoutMs);
    reply_ = network_.get(request);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (secure(target)) {
            emit reply->redirectAllowed();
            return;
        }
        fail(QStringLiteral("The update address redirects to an address that is not https"));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Only the length of a 2xx answer is passed on; that of an error page says nothing about
        // the download.
        if (length.isValid() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2)
            emit lengthKnown(length.toULongLong());
    });
    connect(reply, &QNetworkReply::readyRead, this, &UpdateDownload::read);
    connect(reply, &QNetworkReply::finished, this, &UpdateDownload::done);
}

void UpdateDownload::read() {
    if (!reply_) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body of an error answer stays out of the sink; `done` reports its status.
    if (status / 100 != 2) return;
    // `reply_` is tested on each round because a slot on `received` may call `abort`, which clears
    // it.
    while (reply_ && reply_->bytesAvailable() > 0) {
        const QByteArray chunk = reply_->read(std::min<qint64>(reply_->bytesAvailable(), 1 << 20));
        total_ += static_cast<quint64>(chunk.size());
        // Counted before the write, so the excess never reaches the sink. With a limit of 100 and
        // 90 taken, a chunk of 20 makes 110 and fails unwritten; a total of exactly 100 passes.
        if (total_ > limit_) {
            fail(QStringLiteral("The download is larger than announced"));
            return;
        }
        if (sink_->write(chunk) != chunk.size()) {
            fail(QStringLiteral("The download could not be saved: ") + sink_->errorString());
            return;
        }
        emit received(static_cast<quint64>(chunk.size()));
    }
}

void UpdateDownload::done() {
    if (!reply_) return;
    // Takes what is still buffered. This can itself fail and report, hence the second test of
    // `reply_`.
    read();
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt also sets an error for a 404, so the status is tested first to give "The server answered
    // 404". Without an HTTP answer the status is 0 and the reply's own error text is used.
    if (status != 0 && status / 100 != 2) {
        emit finished(QStringLiteral("The server answered %1").arg(status));
    } else if (reply->error() != QNetworkReply::NoError) {
        emit finished(reply->errorString());
    } else {
        emit finished(std::nullopt);
    }
}

void UpdateDownload::fail(const QString& error) {
    abort();
    emit finished(error);
}

void UpdateDownload::abort() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // Qt's `abort` emits `finished` itself; with the signals cut first, `done` is not called back.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}
