/*
 * Sends requests through the client's request operation and compares the outcome text with what
 * the peer was told to answer. A test scripts a path on the peer first, then fetches it, and the
 * reports of the peer show how many requests arrived and with which headers. The successful cases
 * decode the body into a client registration, so a client_id is the least that a good answer must
 * hold. Peer and client are shared by the tests.
 */
#include <QtTest>

#include "connectors/OAuthSession.h"
#include "connectors/OAuthTestSupport.h"
#include "support/TestRegistry.h"

#include <QTcpServer>

using nlohmann::json;

// The OAuth client's one request operation against a scripted HTTPS peer: limits, statuses, the
// refused redirect, cookies and cancellation.
class OAuthRequestTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PeerProcess> peer;
    std::unique_ptr<OAuthClient> client;

    // Blocks until the request to this path of the peer has settled, and returns its value or
    // error.
    OAuthOutcome<OAuthClient::Registration> fetch(const QString& path) {
        return awaitOutcome(client->request<OAuthClient::Registration>({"GET", peer->base() + path, {}, {}, 60000}));
    }

private slots:
    void initTestCase() {
        peer = std::make_unique<PeerProcess>(QStringLiteral("python3"), QStringLiteral("oauth_https_peer.py"));
        client = keyringClient();
    }
    void cleanupTestCase() { peer.reset(); }

    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        const json registration = {{"client_id", "c"}};
        const auto padded = [&](int status, qint64 size, json length = "auto") {
            return json{{"status", status}, {"body", registration.dump()}, {"pad", size}, {"length", length}};
        };
        const auto row = [](const char* name, const json& answer, const char* expected) {
            QTest::newRow(name) << QByteArray::fromStdString(answer.dump()) << QString::fromUtf8(expected);
        };
        // With length "none" the answer announces no size, so the limit has to be found while
        // reading: 1,048,576 bytes pass and one more fails.
        row("1 MiB body", padded(200, 1'048'576, "none"), "ok");
        row("1 MiB body and one byte more", padded(200, 1'048'577, "none"), "OAuth response exceeds 1 MB");
        row("declared 1 MiB", padded(200, 1'048'576), "ok");
        // The body is merely the 17 bytes of {"client_id":"c"}; the announced size alone causes
        // the refusal, with another text than a body that really grows too long. The next row
        // shows the same for an error status.
        row("declared 1,048,577", json{{"status", 200}, {"body", registration.dump()}, {"length", 1'048'577}},
            "Invalid OAuth response");
        row("declared 1,048,577 on a 404", json{{"status", 404}, {"length", 1'048'577}}, "Invalid OAuth response");
        row("2 MB 404 without length", json{{"status", 404}, {"pad", 2'000'000}, {"length", "none"}},
            "OAuth response exceeds 1 MB");
        // This code is passed on in the error text when it matches exactly, and the sign-in
        // depends on it to try the redirect with localhost. Other codes leave just the status.
        row("invalid_redirect_uri exact", jsonAnswer(400, {{"error", "invalid_redirect_uri"}}),
            "OAuth server returned HTTP 400 invalid_redirect_uri");
        row("invalid_redirect_uri in capitals", jsonAnswer(400, {{"error", "INVALID_REDIRECT_URI"}}),
            "OAuth server returned HTTP 400");
        row("another error code", jsonAnswer(400, {{"error", "invalid_client_metadata"}}),
            "OAuth server returned HTTP 400");
        row("an HTML 400", json{{"status", 400}, {"body", "<html>invalid_redirect_uri</html>"}},
            "OAuth server returned HTTP 400");
        row("302 not followed", json{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}},
            "OAuth server returned HTTP 302");
        // A success status is not enough: without a body there is no registration to decode.
        row("204", json{{"status", 204}}, "OAuth request failed or returned invalid data");
        row("200 with an empty body", json{{"status", 200}}, "OAuth request failed or returned invalid data");
        row("missing required member", jsonAnswer(200, {{"client_secret", "s"}}),
            "OAuth request failed or returned invalid data");
        row("extra members", jsonAnswer(200, {{"client_id", "c"}, {"client_id_issued_at", 1}}), "ok");
    }

    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        const QString path =
            QStringLiteral("/case/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        peer->route(path, json::array({json::parse(answer.toStdString())}));
        const auto before = peer->reports("request").size();
        QCOMPARE(outcomeText(fetch(path)), expected);
        // The answer was the last word: nothing was followed or retried.
        QCOMPARE(peer->reports("request").size(), before + 1);
    }

    void cookiesAreNeverSentBack() {
        peer->route(QStringLiteral("/cookie"),
                    json::array({jsonAnswer(
                        200, {{"client_id", "c"}},
                        {{"headers", {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=abc; Path=/"}}}})}));
        QCOMPARE(outcomeText(fetch(QStringLiteral("/cookie"))), QStringLiteral("ok"));
        // The first answer set the cookie, so this second request is the one that could carry it,
        // and the check looks at the last report.
        QCOMPARE(outcomeText(fetch(QStringLiteral("/cookie"))), QStringLiteral("ok"));
        const QList<json> requests = peer->reports("request");
        QVERIFY(!requests.last()["headers"].contains("cookie"));
    }

    void cancelMidBody() {
        peer->route(
            QStringLiteral("/stall"),
            json::array({json{{"status", 200}, {"body", "{\"client_id\":\"c\"}"}, {"pad", 200000}, {"stall", true}}}));
        const auto before = peer->reports("request").size();
        QFuture<OAuthClient::Registration> pending =
            client->request<OAuthClient::Registration>({"GET", peer->base() + QStringLiteral("/stall"), {}, {}, 60000});
        // Waits until the peer has the request, so that the cancellation hits an exchange under
        // way and not one still to be sent.
        peer->awaitReports("request", int(before) + 1);
        pending.cancel();
        QCOMPARE(outcomeText(awaitOutcome(pending)), QStringLiteral("cancelled"));
    }

    void unreachableServer() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        // Closing frees a port that the system had just handed out, so nothing listens there. The
        // number is read first because serverPort() returns 0 once the socket is closed.
        closed.close();
        QCOMPARE(outcomeText(awaitOutcome(
                     client->request({"GET", QStringLiteral("https://127.0.0.1:%1/x").arg(port), {}, {}, 60000}))),
                 QStringLiteral("OAuth request failed or returned invalid data"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(OAuthRequestTest)
#include "oauth_request_test.moc"
