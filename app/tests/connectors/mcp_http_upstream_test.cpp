/*
 * Checks how MCPHTTPUpstream turns HTTP answers into results, first against a server that plays
 * back scripted answers and last against a real one run in node. An Answer builds the raw response
 * from the request's id, so a reply can match an id that the upstream picked itself. The table
 * from rows() pairs such answers with the expected outcome and number of requests, and
 * scriptedServer runs one row at a time. The other tests follow the session id through several
 * requests and stop the upstream while it waits for an answer or a token. Outcomes are compared as
 * text through failureText, where "ok" stands for success.
 */
#include <QtTest>

#include "connectors/MCPHTTPUpstream.h"
#include "connectors/MCPTestSupport.h"
#include "connectors/ScriptedHttpServer.h"
#include "support/TestRegistry.h"
#include "test_paths.h"

using nlohmann::json;
using Answer = ScriptedHttpServer::Answer;

namespace {

// Header constants end with their own line break, so that further header lines can simply be
// appended.
const QByteArray jsonType = "Content-Type: application/json\r\n";
const QByteArray streamType = "Content-Type: text/event-stream\r\n";

// Captures its arguments by value because the answer runs long after this function has returned.
// The request id is ignored.
Answer plain(int status, QByteArray headers = {}, QByteArray body = {}) {
    return [=](const QByteArray&) { return ScriptedHttpServer::response(status, headers, body); };
}

Answer jsonReply() {
    return
        [](const QByteArray& id) { return ScriptedHttpServer::response(200, jsonType, ScriptedHttpServer::reply(id)); };
}

// A JSON body of exactly `size` bytes holding the reply, padded with blanks the reader skips.
Answer jsonBodyOfSize(qsizetype size, bool announced) {
    return [=](const QByteArray& id) {
        QByteArray body = ScriptedHttpServer::reply(id);
        // A reply of 60 bytes with a size of 4194304 gets 4194244 blanks. The size must be at
        // least the length of the reply.
        body.append(QByteArray(size - body.size(), ' '));
        // Without an announced length the reader learns the size only as the bytes arrive, so the
        // limit has to hold on both paths.
        return announced ? ScriptedHttpServer::response(200, jsonType, body)
                         : ScriptedHttpServer::closing(jsonType, body);
    };
}

// Events are sent exactly as given, so each must bring its own line breaks and the blank line that
// ends it.
Answer stream(QByteArray type, QList<QByteArray> events, bool withReply) {
    return [=](const QByteArray& id) {
        QByteArray body;
        for (const QByteArray& event : events) body += event;
        // The reply carries the extra fields "event" and "id", and its data line ends in "\r\n"
        // while the blank line is a bare "\n". The reader has to cope with both kinds of line end
        // in one stream.
        if (withReply) body += "event: message\nid: 3\ndata: " + ScriptedHttpServer::reply(id) + "\r\n\n";
        return ScriptedHttpServer::closing(type, body);
    };
}

// One case for scriptedServer: how to send, what the server answers and what must come out.
struct Row {
    const char* name;
    bool notification;
    // Sets a token provider. The checks for such rows expect two token calls, so the answers must
    // start with a 401.
    bool withBearer;
    // Played in order, one for each request.
    QList<Answer> answers;
    // The text from failureText, with "ok" for a success.
    QString expected;
    // Shows up a followed redirect or an extra retry, which the result text alone could miss.
    int requests;
};

// The position of a row matters: scriptedServer treats index 1 as the 401 that carries a
// challenge, so a row inserted above it would break that check.
QList<Row> rows() {
    // A complete, valid result, but for an id that was never sent. The upstream must read on
    // instead of taking it as the answer.
    const QByteArray other = R"(data: {"jsonrpc":"2.0","id":"OTHER","result":{"content":[]}})"
                             "\n\n";
    // Has a method and no id, so it is a notification and can't settle the request.
    const QByteArray notice = R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{}})"
                              "\n\n";
    const QString failed = QStringLiteral("Upstream HTTP request failed or timed out");
    // The size rows sit on both sides of the limit: 4 * 1024 * 1024 = 4194304 bytes pass, 4194305
    // fail. A 202 is a success for a notification, but a failure for a request, which still needs
    // its reply.
    return {
        {"302 not followed", false, false, {plain(302, "Location: /elsewhere\r\n")}, "Upstream HTTP 302", 1},
        {"401 retried once with a fresh token",
         false,
         true,
         {plain(401, "WWW-Authenticate: Bearer realm=\"x\"\r\n"), jsonReply()},
         "ok",
         2},
        {"second 401 asks for sign-in", false, true, {plain(401), plain(401)}, "Sign in again", 2},
        {"401 without a token provider", false, false, {plain(401)}, "Upstream HTTP 401", 1},
        {"503", false, false, {plain(503)}, "Upstream HTTP 503", 1},
        {"202 notification", true, false, {plain(202)}, "ok", 1},
        {"202 request", false, false, {plain(202)}, failed, 1},
        {"JSON body of exactly 4 MiB", false, false, {jsonBodyOfSize(4194304, true)}, "ok", 1},
        {"announced body one byte over",
         false,
         false,
         {jsonBodyOfSize(4194305, true)},
         "Upstream response exceeds 4 MB",
         1},
        {"unannounced body one byte over",
         false,
         false,
         {jsonBodyOfSize(4194305, false)},
         "Upstream response exceeds 4 MB",
         1},
        {"stream: notification, another id, reply",
         false,
         false,
         {stream(streamType, {": comment\n", notice, other}, true)},
         "ok",
         1},
        {"stream type in capitals",
         false,
         false,
         {stream("Content-Type: Text/Event-Stream; charset=UTF-8\r\n", {notice}, true)},
         "ok",
         1},
        {"stream ends early",
         false,
         false,
         {stream(streamType, {notice, other}, false)},
         "Upstream closed without a matching response",
         1},
        {"stream with a non-JSON data line",
         false,
         false,
         {stream(streamType, {"data:\n", "data: not json\n"}, true)},
         failed,
         1},
        {"stream with an error reply",
         false,
         false,
         {[](const QByteArray& id) {
             // The id arrives as bare text, so the quotes around it are added here. The code
             // -32601 must reappear in the expected message.
             return ScriptedHttpServer::closing(streamType, "data: {\"jsonrpc\":\"2.0\",\"id\":\"" + id +
                                                                "\",\"error\":{\"code\":-32601}}\n\n");
         }},
         "Upstream JSON-RPC error (-32601)",
         1},
    };
}

QString everythingFixture() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/mcp_everything_http.mjs");
}

}  // namespace

// Each test makes its own server and upstream, so sessions, tokens and stops don't carry over
// between tests.
class MCPHTTPUpstreamTest : public QObject {
    Q_OBJECT

private slots:
    void scriptedServer_data() {
        // The column holds just an index, since a Row contains functions and isn't a type
        // registered with Qt. The test builds the table again and picks its row.
        QTest::addColumn<int>("row");
        const auto all = rows();
        for (int index = 0; index < all.size(); ++index) QTest::newRow(all.at(index).name) << index;
    }
    void scriptedServer() {
        QFETCH(int, row);
        const Row test = rows().at(row);
        ScriptedHttpServer server(test.answers);
        // The fixed Authorization header is there to be overridden: with a token provider "Bearer
        // ..." must take its place, and without one "Basic fixed" must arrive unchanged.
        MCPHTTPUpstream upstream(server.url(), {{"X-Connector", "yes"}, {"Authorization", "Basic fixed"}});
        QList<QPair<bool, std::optional<QByteArray>>> tokenCalls;
        // Left unset in the other rows, where a 401 is then final.
        if (test.withBearer)
            upstream.bearer = [&](bool force, std::optional<QByteArray> challenge,
                                  MCPDone<std::optional<QString>> done) {
                tokenCalls.append({force, challenge});
                // Answers within the call. The first request asks without force and gets "stale";
                // after the 401 the forced call gets "fresh", so the header of each request tells
                // which call supplied it.
                done(std::optional<QString>(force ? QStringLiteral("fresh") : QStringLiteral("stale")));
            };
        const auto result = awaitResult<json>(
            [&](auto done) { upstream.send("tools/call", {{"name", "echo"}}, test.notification, done); });
        QCOMPARE(failureText(result), test.expected);
        QCOMPARE(server.requests.size(), test.requests);
        const auto& first = server.requests.first();
        QCOMPARE(first.headers.value("x-connector"), QByteArray("yes"));
        QCOMPARE(first.headers.value("mcp-protocol-version"), QByteArray("2025-06-18"));
        QCOMPARE(first.headers.value("accept"), QByteArray("application/json, text/event-stream"));
        // A JSON-RPC notification is marked by having no id, and the server sends no reply to it.
        QCOMPARE(first.body.contains("id"), !test.notification);
        if (test.withBearer) {
            QCOMPARE(first.headers.value("authorization"), QByteArray("Bearer stale"));
            QCOMPARE(server.requests.last().headers.value("authorization"), QByteArray("Bearer fresh"));
            // Two calls also in the row with two 401s: the second refusal ends in "Sign in again"
            // and not in a third attempt.
            QCOMPARE(tokenCalls.size(), 2);
            QCOMPARE(tokenCalls.at(1).first, true);
            // The challenge is the header's value without its name. The other row with a provider
            // sends no such header, so there the provider must be told that there was none.
            if (row == 1)
                QCOMPARE(tokenCalls.at(1).second, std::optional<QByteArray>("Bearer realm=\"x\""));
            else
                QCOMPARE(tokenCalls.at(1).second, std::nullopt);
        } else {
            QCOMPARE(first.headers.value("authorization"), QByteArray("Basic fixed"));
        }
    }

    void sessionIdFollowsHandshakeUntil404() {
        const auto initialized = [](const QByteArray& id) {
            return ScriptedHttpServer::response(200, jsonType + "Mcp-Session-Id: S1\r\n",
                                                ScriptedHttpServer::reply(id, R"({"protocolVersion":"2025-06-18"})"));
        };
        // The handshake uses up the first two answers, one for the initialize request and one for
        // the notification after it. The two tool calls get the 404 and the final reply.
        ScriptedHttpServer server({initialized, plain(202), plain(404), jsonReply()});
        MCPHTTPUpstream upstream(server.url(), {});
        QCOMPARE(failureText(awaitResult<std::monostate>([&](auto done) { upstream.initialize(done); })),
                 QStringLiteral("ok"));
        QCOMPARE(upstream.sessionId(), std::optional<QByteArray>("S1"));
        QCOMPARE(failureText(awaitResult<json>([&](auto done) { upstream.callTool("echo", json::object(), done); })),
                 QStringLiteral("Upstream HTTP 404"));
        // A 404 makes the upstream forget its session. The call itself fails and isn't repeated,
        // as the count of four requests confirms.
        QCOMPARE(upstream.sessionId(), std::nullopt);
        QCOMPARE(failureText(awaitResult<json>([&](auto done) { upstream.callTool("echo", json::object(), done); })),
                 QStringLiteral("ok"));
        QCOMPARE(server.requests.size(), 4);
        // The initialize request goes out before a version is agreed or a session exists, so it
        // must carry neither header. From the notification on, both are sent.
        QVERIFY(!server.requests.at(0).headers.contains("mcp-protocol-version"));
        QVERIFY(!server.requests.at(0).headers.contains("mcp-session-id"));
        QCOMPARE(server.requests.at(1).body["method"], "notifications/initialized");
        QCOMPARE(server.requests.at(1).headers.value("mcp-session-id"), QByteArray("S1"));
        QCOMPARE(server.requests.at(1).headers.value("mcp-protocol-version"), QByteArray("2025-06-18"));
        QCOMPARE(server.requests.at(2).headers.value("mcp-session-id"), QByteArray("S1"));
        // After the 404 the next call goes out without the old id and without a new handshake.
        QVERIFY(!server.requests.at(3).headers.contains("mcp-session-id"));
    }

    void stopWhileWaiting() {
        // An empty answer leaves the request hanging, so that stop finds it still open.
        ScriptedHttpServer server({[](const QByteArray&) { return QByteArray(); }});
        MCPHTTPUpstream upstream(server.url(), {});
        std::optional<MCPResult<json>> waiting;
        upstream.send("tools/call", json::object(), false,
                      [&](MCPResult<json> result) { waiting = std::move(result); });
        // Waits until the server has the request; otherwise stop could come before anything was
        // sent.
        QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == 1; }, 30000));
        upstream.stop();
        // No event loop runs between stop and this check, so stop must deliver the failure itself
        // before it returns.
        QVERIFY(waiting);
        QCOMPARE(failureText(*waiting), QStringLiteral("Upstream HTTP request failed or timed out"));
        // A request made after stop is refused with a different text from the one that was cut
        // off.
        QCOMPARE(failureText(
                     awaitResult<json>([&](auto done) { upstream.send("tools/list", json::object(), false, done); })),
                 QStringLiteral("Connector disconnected"));
    }

    void stopWhileWaitingForTheToken() {
        ScriptedHttpServer server({jsonReply()});
        MCPHTTPUpstream upstream(server.url(), {});
        MCPDone<std::optional<QString>> tokenReady;
        upstream.bearer = [&](bool, std::optional<QByteArray>, MCPDone<std::optional<QString>> done) {
            // Keeps the callback instead of calling it, which holds the request at the point where
            // it waits for its token.
            tokenReady = done;
        };
        std::optional<MCPResult<json>> waiting;
        upstream.send("tools/call", json::object(), false,
                      [&](MCPResult<json> result) { waiting = std::move(result); });
        // The token is asked for within send, before the event loop runs.
        QVERIFY(tokenReady);
        upstream.stop();
        QVERIFY(waiting);
        QCOMPARE(waiting->error().kind, MCPClientError::Kind::Cancelled);
        // The token arrives after the request has already been cancelled, and must not set it
        // going again.
        tokenReady(std::optional<QString>(QStringLiteral("late")));
        QCOMPARE(server.requests.size(), 0);
    }

    void everythingServer() {
        QProcess fixture;
        fixture.setProgram(QStringLiteral("node"));
        fixture.setArguments({everythingFixture()});
        fixture.start();
        // The fixture announces itself with a line such as "port 49152"; until that line arrives
        // there is no address to connect to.
        QVERIFY(QTest::qWaitFor([&] { return fixture.canReadLine(); }, 60000));
        const QByteArray announced = fixture.readLine().trimmed();
        QVERIFY2(announced.startsWith("port "), announced.constData());
        // mid(5) cuts off "port " and leaves the number, here "49152".
        MCPHTTPUpstream upstream(
            QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(QString::fromLatin1(announced.mid(5)))), {});
        // The server refuses every request after the handshake that lacks its session id.
        QCOMPARE(everythingPeerMismatch(upstream, QStringLiteral("over HTTP")), QString());
        QVERIFY(upstream.sessionId() && !upstream.sessionId()->isEmpty());
        upstream.stop();
        // Closing its input is the fixture's cue to exit, and the wait below fails if it keeps
        // running.
        fixture.closeWriteChannel();
        QVERIFY(fixture.waitForFinished(30000));
    }
};

// The upstream needs an event loop but no window, hence the variant without a GUI.
ORMIVA_TEST_GUILESS_MAIN(MCPHTTPUpstreamTest)
#include "mcp_http_upstream_test.moc"
