#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Where an endpoint text ("https://<key>@<host>[:port]/<project>") sends envelopes, and the key
// the receiver knows the sender by.
struct CrashEndpoint {
    QUrl envelopeUrl;
    QString publicKey;

    // None unless the text is an "https" address with a host, a user part and a path other
    // than "/".
    static std::optional<CrashEndpoint> fromDsn(const QString& dsn);
    // The value of the X-Sentry-Auth header.
    QByteArray authHeader() const;
};
