/*
 * Drives the MCP endpoint and the local API of the application's server with hand-written bytes
 * over loopback TCP and compares status, headers and body of what comes back. Small builders
 * compose requests around placeholders such as PORT and TOKEN, which the fixture fills in once its
 * server has a port and a token. Most tests run a whole ServerFixture; two build a bare
 * MCPHTTPListener with their own handler, so that they can hold replies back or look at the
 * request as handed on. Connection limits are tested with plain sockets held open, and one test
 * lets curl speak to the server. Placeholders must be filled before a test measures or cuts a
 * request, because the real values differ in length.
 */
#include <QtTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "localserver/LocalServerTestSupport.h"
#include "localserver/MCPHTTPRequestReader.h"
#include "support/TestRegistry.h"

namespace {

// Three complete header lines without the closing blank line, so a caller can add its own headers
// and framing behind them.
const QByteArray head = "Host: 127.0.0.1:PORT\r\nAuthorization: Bearer TOKEN\r\nContent-Type: application/json\r\n";
// Has the shape of a real token, 64 hexadecimal digits, so a refusal comes from the token being
// unknown and not from its form.
const QByteArray otherToken(64, 'a');

// The length is counted before the placeholders are filled in, so the body must not contain one.
// Extra headers go in as whole lines, each with its own line break.
QByteArray fixed(const QByteArray& body, const QByteArray& extra = {}) {
    return "POST /mcp HTTP/1.1\r\n" + head + extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// The caller writes the size lines, the data and the closing zero chunk itself, which lets a row
// break any of them.
QByteArray chunked(const QByteArray& chunks) {
    return "POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
}

// Framing outweighs data here: each chunk takes 6 bytes on the wire (size digit, line break, one
// space, line break) to carry one. With the 5 bytes of the last chunk, a count of 60,000 makes
// 360,005 bytes for a body of 60,000.
QByteArray chunksOfOneByte(qsizetype count) {
    QByteArray chunks;
    chunks.reserve(count * 6 + 5);
    for (qsizetype index = 0; index < count; ++index) chunks += "1\r\n \r\n";
    return chunks + "0\r\n\r\n";
}

// Arrays nested `depth` deep.
QByteArray arrays(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

// A ping whose parameters hold arrays: the message nests `depth` deep.
QByteArray nestedPing(int depth) {
    // The message object and the params object are the two outer levels, so a depth of 64 leaves
    // 62 arrays.
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + arrays(depth - 2) + "}}";
}

// A tool call whose arguments hold arrays: the message nests `depth` deep.
QByteArray nestedCall(int depth) {
    // Three objects surround the arrays here: message, params and arguments.
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_sessions","arguments":{"a":)" +
           arrays(depth - 3) + "}}}";
}

// A new session's body with arrays in a member: it nests `depth` deep.
QByteArray nestedSession(int depth) {
    // The body object is the one outer level, so a depth of 64 leaves 63 arrays.
    return R"({"workspace":"W1","kind":"terminal","engine":"shell","a":)" + arrays(depth - 1) + "}";
}

// Plain sockets connected to a port and held open until the end of the test, each having sent
// the same bytes.
struct HeldConnections {
    // In the order of opening, so a lower index is an older connection; the tests on which
    // connection gives way rely on this.
    std::vector<int> sockets;

    ~HeldConnections() {
        for (int socket : sockets) ::close(socket);
    }
    // Connects to the loopback address and sends the bytes in one call. Returns false on a failed
    // step or a partial send; with nothing to send, being connected is enough.
    bool open(quint16 port, const QByteArray& sent) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (socket < 0) return false;
        // Recorded before connecting, so the destructor also closes a socket whose connection
        // failed.
        sockets.push_back(socket);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // The server may already have closed its end; without MSG_NOSIGNAL, sending then could
        // raise SIGPIPE and end the whole test program instead of returning an error.
        return sent.isEmpty() || ::send(socket, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL) == sent.size();
    }
    // Whether the server keeps the connection open: nothing to read, and no end of it.
    bool stillOpen(int index) const {
        char byte;
        // Peeking leaves a byte that did arrive in the queue, so the check can be repeated, and
        // MSG_DONTWAIT keeps it from blocking. A result of 0 means the server closed its end, 1
        // means it sent something; both count as not open.
        const ssize_t count = ::recv(sockets[size_t(index)], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
};

// A request to the local API with its bearer token (APITOKEN).
QByteArray api(const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
    // The length is sent even without a body, so a GET carries a Content-Length of 0. The token
    // placeholder differs from the MCP one because the two routes take different tokens.
    return method + ' ' + target +
           " HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer APITOKEN\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Compared byte for byte, so the keys stand in alphabetical order, as nlohmann::json writes an
// object by default.
const QByteArray pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
// The MCP route sends this with HTTP status 200: the refusal is a JSON-RPC error. Its id is null
// although the refused messages carry id 1.
const QByteArray invalidRequest = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
// The local API's refusal for the same bound, sent with status 400 instead of a JSON-RPC error.
const QByteArray tooDeep = R"({"error":"malformed","message":"JSON bodies must not nest deeper than 64 levels."})";
// Past the depth check, the route answers: this fixture has no core client.
const QByteArray notReady = R"({"error":"starting","message":"Session stores are not ready."})";

}  // namespace

// The loopback listener and the request gate over real TCP: limits at and past their bounds,
// bodies fixed and chunked, and every refusal of the gate.
class MCPHTTPTransportTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is a whole request as raw bytes with the status it must get. Most rows differ from
    // a good ping in one point, so a wrong status leads to the rule behind it.
    void answersRawRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray body = ping();
        QTest::newRow("bearer token") << fixed(body) << 200;
        QTest::newRow("query token") << QByteArray("POST /mcp?token=TOKEN HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                                   "Content-Type: application/json\r\nContent-Length: " +
                                                   QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                     << 200;
        // A token may come in the query and in the header at once as long as both are the same.
        QTest::newRow("query and same bearer")
            << QByteArray("POST /mcp?token=TOKEN HTTP/1.1\r\n" + head +
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body)
            << 200;
        // The bearer token is good, yet the differing one in the query still gets the request
        // refused.
        QTest::newRow("query and other bearer")
            << QByteArray("POST /mcp?token=" + otherToken + " HTTP/1.1\r\n" + head +
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body)
            << 401;
        // Both values are the right token; giving it twice is refused all the same.
        QTest::newRow("two query tokens")
            << QByteArray("POST /mcp?token=TOKEN&token=TOKEN HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body)
            << 401;
        // The scheme name is matched with its capital letter, so the right token behind a
        // lower-case one does not count.
        QTest::newRow("lower-case bearer") << QByteArray("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: "
                                                         "bearer TOKEN\r\nContent-Type: application/json\r\n"
                                                         "Content-Length: " +
                                                         QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                           << 401;
        QTest::newRow("unknown token") << QByteArray("POST /mcp?token=" + otherToken +
                                                     " HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: "
                                                     "application/json\r\nContent-Length: " +
                                                     QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                       << 401;
        QTest::newRow("no token") << QByteArray("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: "
                                                "application/json\r\nContent-Length: " +
                                                QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                  << 401;
        QTest::newRow("GET") << QByteArray("GET /mcp HTTP/1.1\r\n" + head + "\r\n") << 405;
        QTest::newRow("plain text") << QByteArray("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: "
                                                  "Bearer TOKEN\r\nContent-Type: text/plain\r\nContent-Length: " +
                                                  QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                    << 415;
        // The media type is compared without regard to case, and a parameter behind it is ignored.
        QTest::newRow("json with charset")
            << QByteArray("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer TOKEN\r\n"
                          "Content-Type: Application/JSON; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body)
            << 200;
        QTest::newRow("no content type") << QByteArray("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: "
                                                       "Bearer TOKEN\r\nContent-Length: " +
                                                       QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                         << 415;
        QTest::newRow("protocol revision") << fixed(body, "MCP-Protocol-Version: 2025-06-18\r\n") << 200;
        QTest::newRow("other protocol revision") << fixed(body, "MCP-Protocol-Version: 2024-11-05\r\n") << 400;
        // A message without an id expects no answer, so it gets 202 and an empty body.
        QTest::newRow("notification") << fixed(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << 202;
        QTest::newRow("own origin") << fixed(body, "Origin: http://127.0.0.1:PORT\r\n") << 200;
        QTest::newRow("foreign origin") << fixed(body, "Origin: http://evil.example\r\n") << 403;
        // Scheme and host are the server's own; a different port alone makes the origin foreign.
        QTest::newRow("origin on another port") << fixed(body, "Origin: http://127.0.0.1:1\r\n") << 403;
        // Port and token are right. The host must be the literal address, not a name that resolves
        // to it.
        QTest::newRow("host localhost") << QByteArray("POST /mcp HTTP/1.1\r\nHost: localhost:PORT\r\nAuthorization: "
                                                      "Bearer TOKEN\r\nContent-Type: application/json\r\n"
                                                      "Content-Length: 0\r\n\r\n")
                                        << 403;
        // Without an Authorization header this would be 401 if the token came first; 403 shows
        // that the host is checked before it.
        QTest::newRow("host localhost, local API")
            << QByteArray("GET /api/v1/status HTTP/1.1\r\nHost: localhost:PORT\r\n\r\n") << 403;
        QTest::newRow("foreign origin, local API")
            << QByteArray("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nOrigin: http://evil.example\r\n\r\n")
            << 403;
        QTest::newRow("no host") << QByteArray("POST /mcp HTTP/1.1\r\nAuthorization: Bearer TOKEN\r\n"
                                               "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n")
                                 << 403;
        // With a good host and no origin the request gets past the gate, and the local API itself
        // refuses it for the lack of a token.
        QTest::newRow("local API without its token")
            << QByteArray("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << 401;
        // The path is compared exactly: neither a trailing slash nor other letter case leads to
        // the endpoint, and the answer is 404 although the token is good.
        QTest::newRow("trailing slash") << QByteArray("POST /mcp/ HTTP/1.1\r\n" + head + "Content-Length: 0\r\n\r\n")
                                        << 404;
        QTest::newRow("upper-case path") << QByteArray("POST /MCP HTTP/1.1\r\n" + head + "Content-Length: 0\r\n\r\n")
                                         << 404;
        QTest::newRow("HTTP/1.0") << QByteArray("POST /mcp HTTP/1.0\r\n" + head + "Content-Length: 0\r\n\r\n") << 400;
        QTest::newRow("two leading slashes")
            << QByteArray("POST //mcp HTTP/1.1\r\n" + head + "Content-Length: 0\r\n\r\n") << 400;
        // A line starting with a space would continue the header before it in old HTTP; here it
        // makes the request malformed.
        QTest::newRow("folded header") << fixed(body, "X-Note: one\r\n two\r\n") << 400;
        // The names differ in case only, which makes them the same header.
        QTest::newRow("repeated header") << fixed(body, "X-Note: one\r\nx-note: two\r\n") << 400;
        QTest::newRow("header without colon") << fixed(body, "X-Note\r\n") << 400;
        // The number behind the sign is the right length, so it is the sign alone that is refused:
        // digits only.
        QTest::newRow("signed length") << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Content-Length: +" +
                                                     QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                       << 400;
        // A parser that stops at the first non-digit would read 1 here; the whole value has to be
        // a number.
        QTest::newRow("length with a letter")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Content-Length: 1a\r\n\r\n" + body) << 400;
        QTest::newRow("empty length") << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Content-Length:\r\n\r\n") << 400;
        QTest::newRow("bytes behind the body") << QByteArray(fixed(body) + "x") << 400;
        // Without a length the request ends at the blank line, so the ping behind it is surplus,
        // just like the single byte in the row above.
        QTest::newRow("bytes behind a head without length")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "\r\n" + body) << 400;
        // Spaces behind a JSON value are whitespace, so the padded body is still the same ping at
        // exactly 262,144 bytes.
        QTest::newRow("length at its limit") << fixed(body + QByteArray(262144 - body.size(), ' ')) << 200;
        // No body follows: the announced length is enough for the refusal, one byte past the
        // limit.
        QTest::newRow("length past its limit")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Content-Length: 262145\r\n\r\n") << 413;
        QTest::newRow("one chunk") << chunked(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n")
                                   << 200;
        // The first ten bytes travel under the size A, the rest under its size in capital digits;
        // the row above has its size in small ones. What follows the semicolon is ignored.
        QTest::newRow("chunks in both cases with an extension")
            << chunked("A;name=value\r\n" + body.left(10) + "\r\n" +
                       QByteArray::number(body.size() - 10, 16).toUpper() + "\r\n" + body.mid(10) + "\r\n0\r\n\r\n")
            << 200;
        // Fields after the last chunk are refused, not skipped or merged into the headers.
        QTest::newRow("trailer field") << chunked(QByteArray::number(body.size(), 16) + "\r\n" + body +
                                                  "\r\n0\r\nX-Trailer: 1\r\n\r\n")
                                       << 400;
        // A connection carries one request; a second one sent right behind it spoils the first.
        QTest::newRow("request behind the last chunk")
            << chunked(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n" + fixed(body)) << 400;
        // Two other bytes stand where the line break after the data belongs, so the chunk's size
        // and its data no longer agree.
        QTest::newRow("chunk without its line break")
            << chunked(QByteArray::number(body.size(), 16) + "\r\n" + body + "XY0\r\n\r\n") << 400;
        // The limit counts the size line without its line break: two size digits, the semicolon
        // and 1,021 filler bytes make 1,024. The next row has one filler more, 1,025. The sum
        // holds while the ping's size takes two hexadecimal digits.
        QTest::newRow("size line at its limit") << chunked(QByteArray::number(body.size(), 16) + ";" +
                                                           QByteArray(1024 - 3, 'e') + "\r\n" + body + "\r\n0\r\n\r\n")
                                                << 200;
        QTest::newRow("size line past its limit")
            << chunked(QByteArray::number(body.size(), 16) + ";" + QByteArray(1024 - 2, 'e') + "\r\n" + body +
                       "\r\n0\r\n\r\n")
            << 400;
        QTest::newRow("size not hexadecimal") << chunked("g\r\n" + body + "\r\n0\r\n\r\n") << 400;
        // The byte 0xff never occurs in UTF-8, so even an extension that is otherwise ignored
        // makes the line malformed.
        QTest::newRow("size line not UTF-8")
            << chunked(QByteArray::number(body.size(), 16) + ";\xff\r\n" + body + "\r\n0\r\n\r\n") << 400;
        // 40001 in hexadecimal is 262,145, one past the body limit. The size line alone decides,
        // and the status is 400, where a Content-Length of the same size gets 413.
        QTest::newRow("chunked body past its limit") << chunked("40001\r\n") << 400;
        // The two headers would give the body two different ends, so the pair is refused whatever
        // the values are.
        QTest::newRow("chunked and length")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n")
            << 400;
        QTest::newRow("other transfer coding")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Transfer-Encoding: gzip\r\n\r\n") << 400;
        // Over 16,384 bytes have come with no blank line in sight, so the server stops reading and
        // answers 413. The next row has the same filler but a complete head, which is judged as
        // malformed instead.
        QTest::newRow("head past its limit without its end")
            << QByteArray("POST /mcp HTTP/1.1\r\nX-Fill: " + QByteArray(16400, 'f')) << 413;
        QTest::newRow("head past its limit with its end")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "X-Fill: " + QByteArray(16400, 'f') + "\r\n\r\n") << 400;
        QTest::newRow("head not UTF-8") << fixed(body, "X-Note: \xff\xfe\r\n") << 400;
    }
    // A fresh server for each row, so no row sees connections or state of another. The checks on
    // length, type and the two conditional headers run for all statuses.
    void answersRawRequests() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        ServerFixture fixture;
        const QByteArray response = fixture.exchange(fixture.filled(request));
        QCOMPARE(statusOf(response), status);
        QCOMPARE(headerOf(response, "Content-Length").toInt(), bodyOf(response).size());
        QCOMPARE(headerOf(response, "Content-Type"), QByteArray("application/json"));
        // An absent header reads as an empty value, so the line checks both sides: Allow is there
        // with 405 and missing otherwise. The next line does the same for WWW-Authenticate and
        // 401.
        QCOMPARE(headerOf(response, "Allow"), status == 405 ? QByteArray("POST") : QByteArray());
        QCOMPARE(headerOf(response, "WWW-Authenticate"), status == 401 ? QByteArray("Bearer") : QByteArray());
        // All rows that expect 200 send the ping with id 1, so one answer fits them.
        if (status == 200) QCOMPARE(bodyOf(response), QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
        if (status == 202) QCOMPARE(bodyOf(response), QByteArray());
        if (status >= 400) {
            const nlohmann::json error = nlohmann::json::parse(bodyOf(response).toStdString());
            // The local API refuses in its own words; the transport's own refusals name the status.
            if (status == 401 && request.contains(" /api/v1/")) {
                // Just the missing token is answered by the local API. Its rows refused with 403
                // take the other branch, because the gate answers before the route is reached.
                QCOMPARE(error["error"], "unauthorized");
            } else {
                QCOMPARE(error["error"], "http_" + std::to_string(status));
                QCOMPARE(error["message"], "HTTP request rejected (" + std::to_string(status) + ").");
            }
        }
    }

    // Exactly one byte more than a connection may buffer, all of it read before the answer.
    void bufferPastItsLimit() {
        ServerFixture fixture;
        // The 60,000 data bytes lie far below the body limit, so it is the framing around them
        // that fills the buffer. The placeholders are filled before the cut, or the real port and
        // token would change the length afterwards.
        QByteArray request = fixture.filled(chunked(chunksOfOneByte(60000)));
        request.truncate(MCPHTTPLimits{}.buffer + 1);
        QCOMPARE(statusOf(fixture.exchange(request)), 413);
    }

    void headOfExactlyItsLimitIsRead() {
        ServerFixture fixture;
        // Filled in first: the real port and token have other lengths than their placeholders, and
        // the filler is computed from the finished head.
        QByteArray request = fixture.filled(fixed(ping()));
        const qsizetype headLength = request.indexOf("\r\n\r\n");
        // The added line costs 10 bytes besides its filler: 8 for the name, colon and space, 2 for
        // the line break. A head of 200 bytes would thus get 16,174 filler bytes and end at
        // 16,384.
        request.insert(request.indexOf("Content-Length"),
                       "X-Fill: " + QByteArray(16384 - headLength - 10, 'f') + "\r\n");
        // The limit is counted up to the blank line, without the four bytes that end the head.
        QCOMPARE(request.indexOf("\r\n\r\n"), 16384);
        QCOMPARE(statusOf(fixture.exchange(request)), 200);
    }

    // Heads and bodies arriving one byte per write are assembled where the last bytes left them.
    void dripFedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray body = ping();
        QTest::newRow("fixed") << fixed(body) << 200;
        // Two chunks, so that size lines, data and line breaks are each cut apart by the
        // single-byte writes, and the body has to be joined from two pieces.
        QTest::newRow("chunked") << chunked("5\r\n" + body.left(5) + "\r\n" + QByteArray::number(body.size() - 5, 16) +
                                            "\r\n" + body.mid(5) + "\r\n0\r\n\r\n")
                                 << 200;
        // Ends where the answer is decided, so no byte is left unread behind it.
        QTest::newRow("trailer") << chunked("5\r\n" + body.left(5) + "\r\n0\r\nX:") << 400;
        QTest::newRow("HTTP/1.0") << QByteArray("POST /mcp HTTP/1.0\r\n" + head + "Content-Length: 0\r\n\r\n") << 400;
    }
    // Runs the same bytes through the server and through a reader of its own, because TCP may join
    // single-byte writes into larger reads. The second pass guarantees that each byte really comes
    // alone.
    void dripFedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        ServerFixture fixture;
        RawClient client(fixture.port);
        client.drip(fixture.filled(request));
        QCOMPARE(statusOf(client.untilClosed()), status);
        // And the reader alone, one byte per call, whatever the socket joined.
        MCPHTTPRequestReader reader;
        MCPHTTPRequestReader::Step step;
        for (char byte : fixture.filled(request)) {
            // The view covers one loop variable that changes with the next round, so the reader
            // has to keep its own copy of what it still needs.
            step = reader.feed(QByteArrayView(&byte, 1), false);
            // Stops at the first decision. Should the bytes run out before one, the last step
            // still says more and the comparison below fails.
            if (step.kind != MCPHTTPRequestReader::Step::Kind::more) break;
        }
        if (status == 200) {
            QCOMPARE(step.kind, MCPHTTPRequestReader::Step::Kind::request);
            // The body comes out without chunk framing, so the fixed and the chunked row end in
            // the same bytes.
            QCOMPARE(reader.request().body, ping());
        } else {
            QCOMPARE(step.kind, MCPHTTPRequestReader::Step::Kind::reject);
            QCOMPARE(step.status, status);
        }
    }

    // One request never takes the listener down, and each is answered as far as it came: bodies
    // nested to the limit are served, deeper ones (up to the size that overflowed the stack
    // when copied) are refused before anything copies them; a client that ends its sending
    // right after a complete request still gets the answer. The application answers after each.
    void everyRequestIsAnswered_data() {
        // The second column says whether the client ends its sending side after the request.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("halfClosed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");  // empty: any
        QTest::newRow("ping at the depth limit") << fixed(nestedPing(64)) << false << 200 << pong;
        QTest::newRow("ping past the depth limit") << fixed(nestedPing(65)) << false << 200 << invalidRequest;
        // 119,998 arrays make 239,996 bytes of brackets, which with the wrapper stays under the
        // body limit of 262,144. So the depth check answers here and not the size check.
        QTest::newRow("ping nested 120,000 deep") << fixed(nestedPing(120000)) << false << 200 << invalidRequest;
        QTest::newRow("tool arguments nested 120,000 deep")
            << fixed(nestedCall(120000)) << false << 200 << invalidRequest;
        QTest::newRow("chunked ping nested 120,000 deep") << chunked(QByteArray::number(nestedPing(120000).size(), 16) +
                                                                     "\r\n" + nestedPing(120000) + "\r\n0\r\n\r\n")
                                                          << false << 200 << invalidRequest;
        // The 500 is the proof that the body was accepted: the route itself answers, which it does
        // not do for the refused bodies below.
        QTest::newRow("new session at the depth limit")
            << api("POST", "/api/v1/sessions", nestedSession(64)) << false << 500 << notReady;
        QTest::newRow("new session past the depth limit")
            << api("POST", "/api/v1/sessions", nestedSession(65)) << false << 400 << tooDeep;
        QTest::newRow("new session nested 120,000 deep")
            << api("POST", "/api/v1/sessions", nestedSession(120000)) << false << 400 << tooDeep;
        // The object around the 120,000 arrays adds one more level. The chat's id goes into the
        // path and not the body, so the length computed by the builder stays right.
        QTest::newRow("message nested 120,000 deep")
            << api("POST", "/api/v1/sessions/CHAT/messages", R"({"text":"hi","a":)" + arrays(120000) + "}") << false
            << 400 << tooDeep;
        QTest::newRow("half-closed ping") << fixed(ping()) << true << 200 << pong;
        QTest::newRow("half-closed chunked ping")
            << chunked(QByteArray::number(ping().size(), 16) + "\r\n" + ping() + "\r\n0\r\n\r\n") << true << 200
            << pong;
        QTest::newRow("half-closed local API request") << api("GET", "/api/v1/sessions") << true << 200 << QByteArray();
        // Ten bytes are announced and one is sent. Once the client has ended its sending, the rest
        // can no longer come, so the request is refused at once instead of waiting for the
        // deadline.
        QTest::newRow("half-closed incomplete request")
            << QByteArray("POST /mcp HTTP/1.1\r\n" + head + "Content-Length: 10\r\n\r\n{") << true << 400
            << QByteArray(R"({"error":"http_400","message":"HTTP request rejected (400)."})");
    }
    void everyRequestIsAnswered() {
        QFETCH(QByteArray, request);
        QFETCH(bool, halfClosed);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        ServerFixture fixture;
        // The API placeholder contains the word TOKEN, so it has to be replaced before the fixture
        // fills in the MCP token, or that one would land inside it. The parameter is a copy
        // because replacing works in place.
        const auto filled = [&](QByteArray raw) {
            return fixture.filled(
                raw.replace("APITOKEN", fixture.server->localAPI().token()).replace("CHAT", fixture.chatId.toUtf8()));
        };
        RawClient client(fixture.port);
        client.send(filled(request), halfClosed);
        const QByteArray response = client.untilClosed();
        QCOMPARE(statusOf(response), status);
        if (!answer.isEmpty()) QCOMPARE(bodyOf(response), answer);
        // The same server must still serve both routes, the MCP endpoint here and the local API in
        // the next line.
        QCOMPARE(bodyOf(fixture.exchange(fixture.post(ping()))), pong);
        QCOMPARE(statusOf(fixture.exchange(filled(api("GET", "/api/v1/sessions")))), 200);
    }

    // An idle connection is closed at the deadline of 15 s and never before it. The client
    // connects early in a second of the monotonic clock the timers run on: a coarse timer rounds
    // a deadline that far off to the whole second, here the one before.
    void idleConnectionLastsItsWholeDeadline() {
        ServerFixture fixture;
        QVERIFY(QTest::qWaitFor(
            [] {
                // The milliseconds within the current second. A connection made at 7.200 s is due
                // at 22.200 s; a timer rounded down to 22.000 s would close it after 14.8 s, which
                // the last check catches.
                const qint64 millisecond = QDeadlineTimer::current(Qt::PreciseTimer).deadline() % 1000;
                return millisecond >= 150 && millisecond < 400;
            },
            60000));
        // Started before connecting, so the measured time is never shorter than the life of the
        // connection.
        QElapsedTimer connected;
        connected.start();
        RawClient idle(fixture.port);
        QCOMPARE(idle.untilClosed(), QByteArray());
        QVERIFY2(connected.elapsed() >= MCPHTTPLimits{}.deadlineMs, qPrintable(QString::number(connected.elapsed())));
    }

    void idleClientIsClosedWithoutReply() {
        MCPHTTPLimits limits;
        // Short enough to wait for: the point here is how a connection ends at the deadline, not
        // when.
        limits.deadlineMs = 100;
        ServerFixture fixture(limits);
        RawClient idle(fixture.port);
        QCOMPARE(idle.untilClosed(), QByteArray());
        // A client that sent half a request meets the same end.
        RawClient halfway(fixture.port);
        // The head is cut inside a header, so there is no request that could be answered, and the
        // client gets no bytes at all.
        halfway.send("POST /mcp HTTP/1.1\r\nHost: ");
        QCOMPARE(halfway.untilClosed(), QByteArray());
    }

    // Local programs without a token cannot keep others off the listener: at the limit the oldest
    // connection still reading its request gives way, so a good client is answered while 500
    // connections that sent nothing, or half a request, are held open, not once their time is up.
    void connectionsStillReadingGiveWay_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("idle") << QByteArray();
        QTest::newRow("half a request") << QByteArray("POST /mcp HTTP/1.1\r\nHost: ");
    }
    void connectionsStillReadingGiveWay() {
        QFETCH(QByteArray, sent);
        MCPHTTPLimits limits;
        // None of the held connections reaches its deadline while the test runs.
        limits.deadlineMs = 3600000;
        ServerFixture fixture(limits);
        HeldConnections held;
        // More connections than the limit allows; as each newcomer beyond it pushes out an older
        // one, the count settles at the limit.
        for (int index = 0; index < 500; ++index) QVERIFY(held.open(fixture.port, sent));
        QVERIFY(QTest::qWaitFor([&] { return fixture.server->listener()->openConnections() == limits.connections; },
                                60000));
        // The ping is one connection more and pushes out another held one. It leaves its own place
        // free once it is answered, hence one less than the limit in the next check.
        QCOMPARE(bodyOf(fixture.exchange(fixture.post(ping()))), pong);
        // The newest of them are still held, the oldest gave way.
        QCOMPARE(fixture.server->listener()->openConnections(), limits.connections - 1);
        QVERIFY(held.stillOpen(499));
        // The oldest survivor. Were the limit 64, the sockets 436 to 499 would be left after the
        // opening, and the ping would push out 436, so 437 must still be open.
        QVERIFY(held.stillOpen(500 - limits.connections + 1));
        QVERIFY(!held.stillOpen(0));
    }

    // Requests handed on keep their places (long tool calls, the local API's waits): with every
    // place taken by one, a newcomer is closed at once, and a place freed by an answer takes the
    // next one.
    void requestsHandedOnKeepTheirPlaces() {
        const int limit = MCPHTTPLimits{}.connections;
        // Declared before the listener, whose handler refers to it, so it is destroyed after the
        // listener.
        QList<MCPHTTPListener::Reply> waiting;
        MCPHTTPListener listener(
            [&](const MCPHTTPRequest&, MCPHTTPListener::Reply reply) { waiting.append(std::move(reply)); });
        const quint16 port = listener.listen();
        // Neither host nor token: the listener alone hands on whatever is well formed, and the
        // gate is not part of this test.
        const QByteArray request = "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
        HeldConnections held;
        for (int index = 0; index < limit; ++index) QVERIFY(held.open(port, request));
        // Counts requests and not connections: the places are held by requests that have reached
        // the handler.
        QVERIFY(QTest::qWaitFor([&] { return waiting.size() == limit; }, 60000));
        RawClient extra(port);
        extra.send(request);
        QCOMPARE(extra.untilClosed(), QByteArray());
        // The refused newcomer never reached the handler, so no reply was added for it.
        QCOMPARE(waiting.size(), limit);
        // Answers the oldest request. Its place is free only when its connection has closed, which
        // the next line waits for before a new client tries.
        waiting.takeFirst()(MCPHTTPReply::of(202));
        QVERIFY(QTest::qWaitFor([&] { return listener.openConnections() == limit - 1; }, 60000));
        RawClient next(port);
        next.send(request);
        QVERIFY(QTest::qWaitFor([&] { return waiting.size() == limit; }, 60000));
        // The newest request was appended last, so this is the reply of the client that took the
        // freed place.
        waiting.takeLast()(MCPHTTPReply::of(202));
        QCOMPARE(statusOf(next.untilClosed()), 202);
    }

    // The window gets each body already read on the listener's thread: parsed, or, nested past
    // the bound (240 KB, 120,000 levels), refused by a scan of its bytes without being parsed.
    void bodiesArriveRead() {
        // The handler gives the same 202 to all bodies, so the status says only that the request
        // arrived; how its body was read is found in the copy kept here.
        QList<MCPHTTPRequest> received;
        MCPHTTPListener listener([&](const MCPHTTPRequest& request, MCPHTTPListener::Reply reply) {
            received.append(request);
            reply(MCPHTTPReply::of(202));
        });
        const quint16 port = listener.listen();
        const auto exchange = [&](const QByteArray& body) {
            RawClient client(port);
            // Sent with its placeholders unfilled, which the bare listener does not mind.
            client.send(fixed(body));
            return statusOf(client.untilClosed());
        };
        QCOMPARE(exchange(ping()), 202);
        QCOMPARE(received.last().json.kind, MCPHTTPBody::Kind::json);
        // The value is set for a body that was parsed; after the scan has found one too deep it
        // stays empty, as checked below.
        QCOMPARE(*received.last().json.value, nlohmann::json::parse(ping().toStdString()));
        QCOMPARE(exchange(nestedPing(120000)), 202);
        QCOMPARE(received.last().json.kind, MCPHTTPBody::Kind::tooDeep);
        QVERIFY(!received.last().json.value);
        QCOMPARE(exchange("{ping"), 202);
        QCOMPARE(received.last().json.kind, MCPHTTPBody::Kind::notJson);
        QCOMPARE(exchange({}), 202);
        QCOMPARE(received.last().json.kind, MCPHTTPBody::Kind::empty);
    }

    void revokedAndSwitchedOffTokensAreRefused() {
        ServerFixture fixture;
        // Asking again for the same chat gives another address, and the two tokens are valid side
        // by side until one is revoked.
        const QString second = fixture.server->endpoint(fixture.chatId);
        QVERIFY(second != fixture.endpoint);
        QVERIFY(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/mcp\\?token=[0-9a-f]{64}$"))
                    .match(second)
                    .hasMatch());
        // Entries that are no address, or empty, are passed over and do not keep the real one
        // behind them from being revoked.
        fixture.server->revoke({QStringLiteral("not an address"), QString(), fixture.endpoint});
        QCOMPARE(statusOf(fixture.exchange(fixture.post(ping()))), 401);
        const QByteArray secondToken = second.section(QStringLiteral("token="), 1).toLatin1();
        // Revoking the first address leaves the other one of the same chat valid.
        QCOMPARE(statusOf(fixture.exchange(fixture.post(ping(), "/mcp", {"Authorization: Bearer " + secondToken}))),
                 200);
        // The switch is looked at for each request: the token that just passed is refused while
        // the tools are off, though it was not revoked.
        fixture.toolsOn = false;
        QCOMPARE(statusOf(fixture.exchange(fixture.post(ping(), "/mcp", {"Authorization: Bearer " + secondToken}))),
                 401);
        // On again, or the next refusal would say nothing about the terminal.
        fixture.toolsOn = true;
        // A terminal holds no chat: its token does not pass.
        std::unique_ptr<Lane> terminal = makeLane(Lane::Kind::terminal, fixture.workspace, QStringLiteral("T"));
        // Taken before the lane is moved into the store, after which the local pointer is empty.
        const QString terminalId = terminal->id();
        fixture.lanes.add(std::move(terminal));
        const QByteArray terminalToken =
            fixture.server->endpoint(terminalId).section(QStringLiteral("token="), 1).toLatin1();
        QCOMPARE(statusOf(fixture.exchange(fixture.post(ping(), "/mcp", {"Authorization: Bearer " + terminalToken}))),
                 401);
    }

    void curlReachesTheServer() {
        ServerFixture fixture;
        QProcess curl;
        // With data given, curl sends a POST, and the token travels in the query of the endpoint.
        // Progress output is off while errors are still printed.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--header"),
                    QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                    QString::fromLatin1(ping(7)), fixture.endpoint});
        // The server answers on this thread: wait with its events running.
        QVERIFY(QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 60000));
        // Without --fail curl also exits with 0 when the server refuses, so it is the output in
        // the next line that proves the answer.
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(curl.readAllStandardOutput(), QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{}})"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(MCPHTTPTransportTest)
#include "mcp_http_transport_test.moc"
