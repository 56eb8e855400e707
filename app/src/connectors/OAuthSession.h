#pragma once

#include "connectors/ConnectorJson.h"
#include "connectors/OAuthClient.h"
#include "connectors/OAuthFuture.h"

#include <QObject>

class QNetworkAccessManager;

// The one HTTP session of the OAuth client: redirects never followed, no cookies kept or sent, no
// cache, no stored credentials; 20 s without data or 30 s in all ends an exchange.
class OAuthSession : public QObject {
    Q_OBJECT
public:
    static constexpr int transferTimeoutMs = 20000;
    static constexpr int exchangeTimeoutMs = 30000;

    OAuthSession();

    // The body of a 2xx answer; OAuthError for anything else (see OAuthClient::request).
    QFuture<QByteArray> send(const OAuthHTTPRequest& request);

private:
    QNetworkAccessManager* network_;
};

template <typename Record>
QFuture<Record> OAuthClient::request(const OAuthHTTPRequest& prepared) {
    return follow<Record>(
        request(prepared), session_.get(), [](OAuthOutcome<QByteArray> body, OAuthPromise<Record> done) {
            if (!body.value) return done.settle({std::nullopt, body.error});
            try {
                done.resolve(Record::fromJson(ConnectorJson::parse(*body.value)));
            } catch (const ConnectorJsonError&) {
                done.fail(OAuthError::invalid(QStringLiteral("OAuth request failed or returned invalid data")));
            } catch (const nlohmann::json::exception&) {
                done.fail(OAuthError::invalid(QStringLiteral("OAuth request failed or returned invalid data")));
            }
        });
}
