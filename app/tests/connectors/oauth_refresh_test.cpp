/*
 * Exercises the refresh of stored tokens against an HTTPS peer in a process of its own, which
 * answers from a script and reports the requests it received. The tests can therefore check how
 * many requests went out as well as what the caller got. One peer and one client serve the whole
 * class, and the reports pile up over the run, so a test either uses a path of its own or compares
 * with a count taken before. The last test needs no peer and checks the encoding and random text
 * helpers.
 */
#include <QtTest>

#include "connectors/OAuthTestSupport.h"
#include "support/TestRegistry.h"

using nlohmann::json;

// Token refresh counted at a scripted peer, and the helpers of the token request.
class OAuthRefreshTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PeerProcess> peer;
    std::unique_ptr<OAuthClient> client;

    // Builds tokens whose endpoint is a path of the peer. Values are assigned by position, and the
    // default registration is a client ID without a secret or an authentication method.
    OAuthClient::Tokens tokens(const QString& path,
                               OAuthClient::Registration registration = {QStringLiteral("client"), {}, {}, {}}) {
        return {QStringLiteral("old-access"),
                QStringLiteral("old-refresh"),
                100.0,
                peer->base(),
                registration.clientId,
                QStringLiteral("https://mcp.example.com/mcp"),
                peer->base() + path,
                registration};
    }
    QList<json> requestsTo(const QString& path) {
        QList<json> found;
        for (const json& request : peer->reports("request"))
            if (QString::fromStdString(request["target"]) == path) found.append(request);
        return found;
    }

private slots:
    void initTestCase() {
        peer = std::make_unique<PeerProcess>(QStringLiteral("python3"), QStringLiteral("oauth_https_peer.py"));
        client = keyringClient();
        // This one scripted answer serves repeated requests to /token. It has no refresh_token,
        // which is what the check for old-refresh in concurrentCallsShareOneRequest rests on.
        peer->route(
            QStringLiteral("/token"),
            {jsonAnswer(200, {{"access_token", "new-access"}, {"token_type", "Bearer"}, {"expires_in", 3600}})});
    }
    void cleanupTestCase() { peer.reset(); }

    void concurrentCallsShareOneRequest() {
        // The three calls are made before the first is awaited, so the refreshes overlap. The two
        // under key A share a request and B gets its own, which makes two requests for three
        // callers.
        const QFuture<OAuthClient::Tokens> first =
            client->refresh(tokens(QStringLiteral("/token")), QStringLiteral("A"));
        const QFuture<OAuthClient::Tokens> second =
            client->refresh(tokens(QStringLiteral("/token")), QStringLiteral("A"));
        const QFuture<OAuthClient::Tokens> other =
            client->refresh(tokens(QStringLiteral("/token")), QStringLiteral("B"));
        const auto a = awaitOutcome(first);
        const auto b = awaitOutcome(second);
        QCOMPARE(outcomeText(awaitOutcome(other)), QStringLiteral("ok"));
        QCOMPARE(outcomeText(a), QStringLiteral("ok"));
        QCOMPARE(*a.value, *b.value);
        QCOMPARE(requestsTo(QStringLiteral("/token")).size(), 2);
        // The entry of a finished refresh may go a little later than its result arrives. Without
        // this wait the next call under A could join the old refresh, and the count would stay at
        // 2.
        QTRY_VERIFY_WITH_TIMEOUT(client->refreshes.isEmpty(), 60000);

        const OAuthClient::Tokens& renewed = *a.value;
        QCOMPARE(renewed.access, QStringLiteral("new-access"));
        QCOMPARE(renewed.refresh, QStringLiteral("old-refresh"));
        // The peer grants 3600 seconds from its answer; two minutes of tolerance cover the time
        // the test itself takes.
        QVERIFY(renewed.expiry && qAbs(*renewed.expiry - (OAuthClient::now() + 3600)) < 120);
        QCOMPARE(QString::fromStdString(requestsTo(QStringLiteral("/token")).first()["body"]),
                 QStringLiteral("client_id=client&grant_type=refresh_token&refresh_token=old-refresh&resource=https%3A%"
                                "2F%2Fmcp.example.com%2Fmcp"));

        // Once the first refresh ended, the next one asks again.
        QCOMPARE(outcomeText(awaitOutcome(client->refresh(tokens(QStringLiteral("/token")), QStringLiteral("A")))),
                 QStringLiteral("ok"));
        QCOMPARE(requestsTo(QStringLiteral("/token")).size(), 3);
    }

    void cancellingACallerLeavesTheRefreshRunning() {
        peer->route(QStringLiteral("/slow"),
                    {jsonAnswer(200, {{"access_token", "slow-access"}, {"token_type", "bearer"}})});
        QFuture<OAuthClient::Tokens> impatient = client->refresh(tokens(QStringLiteral("/slow")), QStringLiteral("C"));
        const QFuture<OAuthClient::Tokens> patient =
            client->refresh(tokens(QStringLiteral("/slow")), QStringLiteral("C"));
        // Both callers wait on one request under key C, so giving up one future must not abort the
        // work for the other.
        impatient.cancel();
        const auto outcome = awaitOutcome(patient);
        QCOMPARE(outcome.value->access, QStringLiteral("slow-access"));
        // The answer names no expires_in, and the expiry is then left unset rather than given a
        // default.
        QCOMPARE(outcome.value->expiry, std::nullopt);
        QCOMPARE(requestsTo(QStringLiteral("/slow")).size(), 1);
    }

    void failuresAskForANewSignIn_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("sent");
        const auto row = [](const char* name, const json& answer, const char* method, bool sent) {
            QTest::newRow(name) << QByteArray::fromStdString(answer.dump()) << QString::fromLatin1(method) << sent;
        };
        row("invalid_grant", jsonAnswer(400, {{"error", "invalid_grant"}}), "none", true);
        row("mac token type", jsonAnswer(200, {{"access_token", "a"}, {"token_type", "mac"}}), "none", true);
        row("space in the access token", jsonAnswer(200, {{"access_token", "a b"}, {"token_type", "bearer"}}), "none",
            true);
        row("negative lifetime", jsonAnswer(200, {{"access_token", "a"}, {"token_type", "bearer"}, {"expires_in", -1}}),
            "none", true);
        row("lifetime as a string",
            jsonAnswer(200, {{"access_token", "a"}, {"token_type", "bearer"}, {"expires_in", "3600"}}), "none", true);
        // In the last two rows the fault lies in the stored client, so it is found before a
        // request is made and the scripted answer is not used.
        row("unknown client authentication", jsonAnswer(200, {}), "private_key_jwt", false);
        row("basic without a secret", jsonAnswer(200, {}), "client_secret_basic", false);
    }
    void failuresAskForANewSignIn() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, method);
        QFETCH(bool, sent);
        // The row name makes the path unique, such as /fail/mac-token-type, so the count at the
        // end belongs to this row alone.
        const QString path =
            QStringLiteral("/fail/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        peer->route(path, json::array({json::parse(answer.toStdString())}));
        const auto outcome = awaitOutcome(
            client->refresh(tokens(path, {QStringLiteral("client"), {}, method, {}}), QStringLiteral("D")));
        QCOMPARE(outcomeText(outcome), QStringLiteral("Sign in again"));
        QCOMPARE(requestsTo(path).size(), sent ? 1 : 0);
    }

    void withoutARefreshTokenNothingIsSent() {
        OAuthClient::Tokens bare = tokens(QStringLiteral("/token"));
        bare.refresh.reset();
        const auto before = peer->reports("request").size();
        QCOMPARE(outcomeText(awaitOutcome(client->refresh(bare, QStringLiteral("E")))),
                 QStringLiteral("Sign in again"));
        // An optional that holds an empty string is another case than one without a value, and is
        // refused in the same way.
        bare.refresh = QString();
        QCOMPARE(outcomeText(awaitOutcome(client->refresh(bare, QStringLiteral("E")))),
                 QStringLiteral("Sign in again"));
        // Starts again from complete tokens, so that the plain http endpoint is the one thing
        // wrong.
        bare = tokens(QStringLiteral("/token"));
        bare.tokenEndpoint = QStringLiteral("http://127.0.0.1/token");
        QCOMPARE(outcomeText(awaitOutcome(client->refresh(bare, QStringLiteral("E")))),
                 QStringLiteral("Sign in again"));
        QCOMPARE(peer->reports("request").size(), before);
    }

    void clientSecretBasicSendsTheHeader() {
        peer->route(QStringLiteral("/basic"),
                    {jsonAnswer(200, {{"access_token", "b"}, {"token_type", "bearer"}, {"refresh_token", "r2"}})});
        // The ID contains a colon, which also separates ID and secret in a Basic header. Both are
        // percent-encoded before they are joined, so a b:c becomes a%20b%3Ac.
        const OAuthClient::Registration registration{
            QStringLiteral("a b:c"), QStringLiteral("s+t"), QStringLiteral("client_secret_basic"), {}};
        const auto outcome =
            awaitOutcome(client->refresh(tokens(QStringLiteral("/basic"), registration), QStringLiteral("F")));
        QCOMPARE(outcome.value->refresh, QStringLiteral("r2"));
        const json request = requestsTo(QStringLiteral("/basic")).first();
        QCOMPARE(QString::fromStdString(request["headers"]["authorization"]),
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("a%20b%3Ac:s%2Bt").toBase64()));
        // The client ID is repeated in the body, while the secret travels in the header alone.
        QVERIFY(QString::fromStdString(request["body"]).startsWith(QLatin1String("client_id=a%20b%3Ac&grant_type=")));
        QVERIFY(!QString::fromStdString(request["body"]).contains(QLatin1String("client_secret")));
    }

    void formAndRandomTexts() {
        // Items are sorted by name, so a comes before b, and a space becomes %20 rather than a
        // plus sign.
        QCOMPARE(OAuthClient::form(
                     {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("x y")}}),
                 QByteArray("a=x%20y&b=2"));
        QCOMPARE(OAuthClient::form({{QStringLiteral("v"), QStringLiteral("\u00e9~.+/")}}),
                 QByteArray("v=%C3%A9~.%2B%2F"));
        const QString first = OAuthClient::random();
        const QString second = OAuthClient::random();
        QVERIFY(first != second);
        // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters when the padding
        // is left off.
        static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QVERIFY(shape.match(first).hasMatch() && shape.match(second).hasMatch());
        QCOMPARE(OAuthClient::registrationAccount(QStringLiteral("https://auth.example.com")).size(), 56);
        // The digest of abc suits this check because its text contains both - and _, which
        // ordinary base64 would write as + and /.
        QCOMPARE(OAuthClient::base64url(OAuthClient::sha256("abc")),
                 QStringLiteral("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(OAuthRefreshTest)
#include "oauth_refresh_test.moc"
