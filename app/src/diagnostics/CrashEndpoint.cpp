/*
 * Splits an endpoint text into the envelope URL and the sender's key, and formats that key into
 * the authorization header. Text that fails a check gives no endpoint.
 */
#include "diagnostics/CrashEndpoint.h"

std::optional<CrashEndpoint> CrashEndpoint::fromDsn(const QString& dsn) {
    // The scheme is compared as written: QUrl would lower its case.
    if (!dsn.startsWith(QLatin1String("https:"))) return std::nullopt;
    const QUrl url(dsn, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()) return std::nullopt;
    const QString path = url.path();
    if (path.isEmpty() || path == QLatin1String("/")) return std::nullopt;

    // The last path segment is the project and the rest stays in front: "/a/b/7/" becomes
    // "/a/b/api/7/envelope/", and "/7" becomes "/api/7/envelope/".
    QString prefix = path;
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    const qsizetype lastSlash = prefix.lastIndexOf(QLatin1Char('/'));
    const QString project = prefix.mid(lastSlash + 1);
    prefix.truncate(lastSlash);

    CrashEndpoint endpoint;
    endpoint.publicKey = url.userName();
    endpoint.envelopeUrl.setScheme(QStringLiteral("https"));
    endpoint.envelopeUrl.setHost(url.host());
    // port() is -1 when the text names none, and setPort(-1) leaves the port unset.
    endpoint.envelopeUrl.setPort(url.port());
    endpoint.envelopeUrl.setPath(prefix + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    return endpoint;
}

QByteArray CrashEndpoint::authHeader() const {
    return QStringLiteral("Sentry sentry_version=7, sentry_client=ormiva, sentry_key=%1").arg(publicKey).toUtf8();
}
