/*
 * Talks to a loopback HTTP listener over raw TCP and compares its answers byte for byte, an empty
 * one meaning that the connection was closed without a reply. A test with a sign-in starts the
 * server first, because the redirect address contains the port that start() returns, then calls
 * code() with the redirect, the expected state and a function that stands for opening the browser.
 * The future from code() settles with a code, an error or a cancellation, and is checked apart
 * from what the sockets received. The table of callback addresses needs no server and calls the
 * address check directly.
 */
#include <QtTest>

#include "connectors/OAuthLoopback.h"
#include "connectors/OAuthTestSupport.h"
#include "support/RawClient.h"
#include "support/TestRegistry.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <sys/socket.h>

namespace {

const QByteArray notFound = "HTTP/1.1 404 Response\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const QString redirectFor(quint16 port) { return QStringLiteral("http://127.0.0.1:%1/callback").arg(port); }

QByteArray callbackRequest(quint16 port, const QByteArray& query) {
    return "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
}

// Returns a future that is finished before the caller sees it, as if the browser had opened at
// once; the sign-in then waits for the callback alone.
QFuture<void> opened() {
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

// The message enters the HTML unescaped, and tests compare the whole answer, so the header order
// and the byte count in Content-Length matter too.
QByteArray page(int status, const char* message) {
    const QByteArray body =
        QByteArray("<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Ormiva</title><body><p>") +
        message + "</p></body></html>";
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Response\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\nReferrer-Policy: "
           "no-referrer\r\n\r\n" +
           body;
}

}  // namespace

// The loopback redirect server, driven over raw sockets.
class OAuthLoopbackTest : public QObject {
    Q_OBJECT

private slots:
    void callbackCheck_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("expected");
        const QString numeric = QStringLiteral("http://127.0.0.1:5000/callback");
        const QString state = QStringLiteral("OAuth callback state did not match");
        const QString code = QStringLiteral("OAuth callback is missing a code");
        const QString invalid = QStringLiteral("Invalid OAuth callback");
        // Takes the expected text before the redirect but streams the redirect first, because the
        // values must follow the order in which the columns were added.
        const auto row = [&](const char* name, const char* url, const QString& expected, const QString& redirect) {
            QTest::newRow(name) << QString::fromLatin1(url) << redirect << expected;
        };
        row("accepted", "http://127.0.0.1:5000/callback?code=c&state=s", "code c", numeric);
        // The code comes back decoded: a%20b%2F becomes "a b/". Here the state stands before the
        // code, so the order of the items doesn't matter.
        row("code percent-encoded", "http://127.0.0.1:5000/callback?state=s&code=a%20b%2F", "code a b/", numeric);
        row("no state", "http://127.0.0.1:5000/callback?code=c", state, numeric);
        row("two states", "http://127.0.0.1:5000/callback?code=c&state=s&state=s", state, numeric);
        row("state without a value", "http://127.0.0.1:5000/callback?code=c&state", state, numeric);
        row("another state", "http://127.0.0.1:5000/callback?code=c&state=t", state, numeric);
        row("declined", "http://127.0.0.1:5000/callback?error=access_denied&state=s",
            "Sign-in was declined by the authorization server", numeric);
        // The state is judged before the error: with state=t the same access_denied reports the
        // mismatch instead of the decline.
        row("declined with another state", "http://127.0.0.1:5000/callback?error=access_denied&state=t", state,
            numeric);
        row("no code", "http://127.0.0.1:5000/callback?state=s", code, numeric);
        row("empty code", "http://127.0.0.1:5000/callback?code=&state=s", code, numeric);
        // A repeated code counts as missing, just as an empty one does; neither a nor b is picked.
        row("two codes", "http://127.0.0.1:5000/callback?code=a&code=b&state=s", code, numeric);
        row("trailing slash", "http://127.0.0.1:5000/callback/?code=c&state=s", invalid, numeric);
        row("fragment", "http://127.0.0.1:5000/callback?code=c&state=s#f", invalid, numeric);
        row("other port", "http://127.0.0.1:5001/callback?code=c&state=s", invalid, numeric);
        row("numeric host for the named form", "http://127.0.0.1:5000/callback?code=c&state=s", invalid,
            QStringLiteral("http://localhost:5000/callback"));
        row("named host", "http://localhost:5000/callback?code=c&state=s", "code c",
            QStringLiteral("http://localhost:5000/callback"));
    }
    void callbackCheck() {
        QFETCH(QString, url);
        QFETCH(QString, redirect);
        QFETCH(QString, expected);
        QString result;
        try {
            // The prefix keeps success and failure apart, so a returned code can't pass for an
            // error text.
            result = QStringLiteral("code ") + OAuthClient::callback(url, redirect, QStringLiteral("s"));
        } catch (const OAuthError& error) { result = error.description(); }
        QCOMPARE(result, expected);
    }

    void malformedRequestsAreClosedUnanswered_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("finish");
        const QByteArray host = "Host: 127.0.0.1\r\n";
        QTest::newRow("two words") << QByteArray("GET /callback\r\n\r\n") << false;
        QTest::newRow("four words") << QByteArray("GET /callback HTTP/1.1 x\r\n\r\n") << false;
        // Several rows have no Host line. That is not what closes them, since
        // otherRequestsGetTheBare404 shows a request that lacks just Host getting a 404.
        QTest::newRow("target with two slashes") << QByteArray("GET //callback HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("absolute target") << QByteArray("GET http://127.0.0.1/callback HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("header without colon")
            << QByteArray("GET /callback HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << false;
        // Both lines carry the same value, so the repetition itself is the fault, and hOST shows
        // that names are matched without regard to case.
        QTest::newRow("host twice") << QByteArray("GET /callback HTTP/1.1\r\nHost: a\r\nhOST: a\r\n\r\n") << false;
        QTest::newRow("transfer-encoding")
            << QByteArray("POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n") << false;
        // One byte above the largest accepted body: 32,768 gets a 404 in
        // otherRequestsGetTheBare404. The announced length is enough, as no body is sent.
        QTest::newRow("length 32,769") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 32769\r\n\r\n") << false;
        QTest::newRow("negative length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << false;
        QTest::newRow("length of letters") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n") << false;
        // Ten bytes are announced and three arrive. The other seven could still come until the
        // client finishes, so the end of the stream is what makes this request malformed.
        QTest::newRow("short body, peer finished")
            << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc") << true;
        QTest::newRow("head never ends, peer finished") << QByteArray("GET /x HTTP/1.1\r\n") << true;
        // The request line takes 17 bytes and "X: " three, so 65,556 bytes arrive without the
        // blank line that ends a head, 20 more than 64 KiB.
        QTest::newRow("over 64 KiB without an end")
            << QByteArray("GET /x HTTP/1.1\r\nX: " + QByteArray(65536, 'a')) << false;
    }
    void malformedRequestsAreClosedUnanswered() {
        QFETCH(QByteArray, request);
        QFETCH(bool, finish);
        OAuthLoopback server(0);
        const quint16 port = server.start();
        RawClient client(port);
        client.send(request, finish);
        QCOMPARE(client.untilClosed(), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 60000);
    }

    void otherRequestsGetTheBare404() {
        OAuthLoopback server(0);
        const quint16 port = server.start();
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        // Before a sign-in waits, even the callback gets the 404.
        RawClient early(port);
        early.send(callbackRequest(port, "code=c&state=s"));
        QCOMPARE(early.untilClosed(), notFound);

        bool openCalled = false;
        QFuture<QString> code = server.code(redirectFor(port), QStringLiteral("s"), [&] {
            openCalled = true;
            return opened();
        });
        // The requests below must meet a server that already waits for a callback, which the call
        // of the open function shows.
        QTRY_VERIFY_WITH_TIMEOUT(openCalled, 60000);
        // Near misses of the awaited callback: the right code and state don't count with another
        // method or without Host. The last body has exactly the 32,768 bytes still accepted.
        const QList<QByteArray> requests{
            "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n",
            "POST /callback?code=c&state=s HTTP/1.1\r\n" + host + "\r\n",
            "HEAD /callback?code=c&state=s HTTP/1.1\r\n" + host + "\r\n",
            "GET /callback?code=c&state=s HTTP/1.1\r\n\r\n",
            "POST /x HTTP/1.1\r\n" + host + "Content-Length: 32768\r\n\r\n" + QByteArray(32768, 'b'),
        };
        for (const QByteArray& request : requests) {
            RawClient client(port);
            client.send(request);
            QCOMPARE(client.untilClosed(), notFound);
        }
        // A head written one byte at a time is assembled across reads.
        RawClient slow(port);
        for (const char byte : QByteArray("GET /other HTTP/1.1\r\n" + host + "\r\n")) slow.send(QByteArray(1, byte));
        QCOMPARE(slow.untilClosed(), notFound);
        QVERIFY(!code.isFinished());
        server.stop();
        QCOMPARE(outcomeText(awaitOutcome(code)), QStringLiteral("cancelled"));
    }

    void theCodeReturnsOnlyAfterThePageWasSent() {
        OAuthLoopback server(0);
        const quint16 port = server.start();
        QFuture<QString> code = server.code(redirectFor(port), QStringLiteral("s"), opened);
        RawClient client(port);
        // While the main thread runs the settlement, nothing more can be sent: the page is there already.
        QByteArray seenAtSettlement;
        // Registered before the request goes out, so that the settlement can't be missed. The
        // handler blocks its thread and reads until the socket closes or stays quiet for five
        // seconds; a page sent after the settlement would leave the buffer empty.
        whenFinished(code, &server, [&](const QFuture<QString>&) {
            while (client.socket.waitForReadyRead(5000)) seenAtSettlement += client.socket.readAll();
        });
        client.send(callbackRequest(port, "code=a%2Fb&state=s"));
        const auto outcome = awaitOutcome(code);
        QCOMPARE(outcome.value, QStringLiteral("a/b"));
        // The handler may run after awaitOutcome() has returned, so the test waits for its bytes
        // before comparing them.
        QTRY_VERIFY_WITH_TIMEOUT(!seenAtSettlement.isEmpty(), 60000);
        QCOMPARE(seenAtSettlement, page(200, "You can return to Ormiva"));
    }

    void theFirstOfTwoCallbacksDecides() {
        OAuthLoopback server(0);
        const quint16 port = server.start();
        QFuture<QString> code = server.code(redirectFor(port), QStringLiteral("s"), opened);
        RawClient wrong(port);
        wrong.send(callbackRequest(port, "code=a&state=other"));
        QCOMPARE(wrong.untilClosed(), page(400, "Sign-in could not be completed. Return to Ormiva"));
        RawClient right(port);
        right.send(callbackRequest(port, "code=a&state=s"));
        // The later callback is valid by itself and gets the success page, yet the outcome below
        // is still the mismatch of the first, which ended the wait for good.
        QCOMPARE(right.untilClosed(), page(200, "You can return to Ormiva"));
        QCOMPARE(outcomeText(awaitOutcome(code)), QStringLiteral("OAuth callback state did not match"));
    }

    void aFailedOpenEndsTheWait() {
        OAuthLoopback server(0);
        server.start();
        // No callback is sent in this test, so the port in the redirect is of no account.
        QFuture<QString> code = server.code(redirectFor(1), QStringLiteral("s"), [] {
            QPromise<void> failed;
            failed.start();
            failed.setException(
                std::make_exception_ptr(OAuthError::invalid(QStringLiteral("Could not open the sign-in browser"))));
            failed.finish();
            return failed.future();
        });
        QCOMPARE(outcomeText(awaitOutcome(code)), QStringLiteral("Could not open the sign-in browser"));
        // A failed open settles the sign-in but leaves the listener running, unlike a cancelled
        // wait.
        QVERIFY(!server.stopped());
    }

    void cancellingTheWaitStopsTheServer() {
        OAuthLoopback server(0);
        const quint16 port = server.start();
        QFuture<QString> code = server.code(redirectFor(port), QStringLiteral("s"), opened);
        code.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(server.stopped(), 60000);
        RawClient late(port);
        QCOMPARE(late.untilClosed(), QByteArray());
        server.stop();
    }

    void connectionLimits() {
        OAuthLoopback server(0, {.connections = 16, .lifetimeMs = 60000});
        const quint16 port = server.start();
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<RawClient>(port));
        // All sixteen must be counted before the next client connects, or it could take a free
        // place and stay open.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 16, 60000);
        RawClient seventeenth(port);
        QCOMPARE(seventeenth.untilClosed(), QByteArray());
        QCOMPARE(server.openConnections(), 16);

        OAuthLoopback brief(0, {.lifetimeMs = 200});
        RawClient lingering(brief.start());
        QCOMPARE(lingering.untilClosed(), QByteArray());
        QCOMPARE(brief.openConnections(), 0);
    }

    void busyPortAndStop() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        OAuthLoopback server(holder.serverPort());
        QString failure;
        try {
            server.start();
        } catch (const OAuthError& error) { failure = error.description(); }
        QCOMPARE(failure, QStringLiteral("Could not bind the OAuth callback port"));
        // A start() that throws leaves the server stopped, and stop() afterwards changes nothing.
        QVERIFY(server.stopped());
        server.stop();
        QVERIFY(server.stopped());
    }
};

ORMIVA_TEST_GUILESS_MAIN(OAuthLoopbackTest)
#include "oauth_loopback_test.moc"
