/*
 * Exercises the client half of the MCP protocol without starting a process: replies are checked as
 * raw JSON text, tool descriptors as parsed objects, and listing, tool calls and the handshake
 * through a transport that answers from a script. The data-driven tests turn success and failure
 * alike into one string, so a row states a single expected text. Scripted answers are used up in
 * the order they were queued, one per request. The transport also keeps the requests, so a test
 * can check what was sent as well as what came back.
 */
#include <QtTest>

#include "connectors/MCPRPCUpstream.h"
#include "connectors/MCPRpcResult.h"
#include "connectors/MCPTestSupport.h"
#include "support/TestRegistry.h"

using nlohmann::json;

namespace {

// A transport that answers each request with the next scripted "tools/list" page and records what
// was sent, so the paging rules can be driven page by page.
class ScriptedPages : public MCPRPCUpstream {
public:
    explicit ScriptedPages(QList<json> pages) : pages_(std::move(pages)) {}
    void send(const std::string& method, const json& params, bool, MCPDone<json> done) override {
        // Recorded before the script is consulted, so a request that finds no page left still
        // counts in sent.
        sent.append(json{{"method", method}, {"params", params}});
        // Running out of pages answers with an error and not with silence, so a client that pages
        // too far fails its row at once instead of waiting for a reply.
        if (pages_.isEmpty()) return done(MCPClientError::message(QStringLiteral("no page left")));
        // The page leaves the list before done runs. That order matters because done may ask for
        // the next page and so re-enter send() from inside this call.
        done(pages_.takeFirst());
    }
    void stop() override {}
    QList<json> sent;

private:
    QList<json> pages_;
};

// Numbers the names from the given start, so pages can be made to join or to overlap: tools(0, 2)
// and tools(2, 2) share nothing, while tools(0, 2) and tools(1, 2) both hold tool-1.
json tools(int from, int count) {
    // Made an array explicitly because a default json value is null, which a count of 0 would
    // otherwise return.
    json list = json::array();
    for (int index = from; index < from + count; ++index)
        list.push_back({{"name", "tool-" + std::to_string(index)}, {"inputSchema", json::object()}});
    return list;
}

}  // namespace

class MCPProtocolTest : public QObject {
    Q_OBJECT

private slots:
    // The awaited request id is "ID" in every row. The expected text is the dumped result, the
    // error text, or "nothing" for a message that is passed over.
    void replyCheck_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* message, const char* expected) {
            QTest::newRow(name) << QByteArray(message) << QString::fromUtf8(expected);
        };
        row("result", R"({"jsonrpc":"2.0","id":"ID","result":{"a":1}})", R"({"a":1})");
        row("notification", R"({"jsonrpc":"2.0","method":"notifications/progress"})", "nothing");
        // Ids must match in type and in case: the number 1 and the text "id" both belong to some
        // other request, so neither is a failure of this one.
        row("numeric id", R"({"jsonrpc":"2.0","id":1,"result":{}})", "nothing");
        row("other id", R"({"jsonrpc":"2.0","id":"id","result":{}})", "nothing");
        row("error code", R"({"jsonrpc":"2.0","id":"ID","error":{"code":-32601,"message":"x"}})",
            "Upstream JSON-RPC error (-32601)");
        // A code that is no integer falls back to -32603, the JSON-RPC code for an internal error.
        // 1.5 falls back too, while -32000.0 has no fraction and is kept as -32000.
        row("error code text", R"({"jsonrpc":"2.0","id":"ID","error":{"code":"x"}})",
            "Upstream JSON-RPC error (-32603)");
        row("error code fraction", R"({"jsonrpc":"2.0","id":"ID","error":{"code":1.5}})",
            "Upstream JSON-RPC error (-32603)");
        row("error code integral double", R"({"jsonrpc":"2.0","id":"ID","error":{"code":-32000.0}})",
            "Upstream JSON-RPC error (-32000)");
        // An error object decides the outcome even with a valid result beside it. This one has no
        // code, so it gets the fallback.
        row("error before result", R"({"jsonrpc":"2.0","id":"ID","error":{},"result":{}})",
            "Upstream JSON-RPC error (-32603)");
        // A wrong or absent version is a failure even though the id matches; it is not passed over
        // as a foreign id is.
        row("old version", R"({"jsonrpc":"1.0","id":"ID","result":{}})", "Invalid upstream JSON-RPC response");
        row("no version", R"({"id":"ID","result":{}})", "Invalid upstream JSON-RPC response");
        row("not an object", R"([1])", "Invalid upstream JSON-RPC response");
        // Only an object counts as a result, so null and an array are reported like an absent one.
        row("null result", R"({"jsonrpc":"2.0","id":"ID","result":null})", "Missing upstream result");
        row("array result", R"({"jsonrpc":"2.0","id":"ID","result":[]})", "Missing upstream result");
        // An error that is not an object is not taken for an error, so the complaint is about the
        // result that is absent.
        row("error not object", R"({"jsonrpc":"2.0","id":"ID","error":"bad"})", "Missing upstream result");
        // Nested to the limit with the reply around it; deeper, up to where a copy overflows the stack.
        const QByteArray atLimit = R"({"a":)" + QByteArray(62, '[') + QByteArray(62, ']') + "}";
        // The reply is level 1, the result object level 2 and the 62 arrays the rest, 64 in all.
        QTest::newRow("result at the depth limit")
            << QByteArray(R"({"jsonrpc":"2.0","id":"ID","result":)" + atLimit + "}") << QString::fromUtf8(atLimit);
        // A reply too deep fails its own request alone, saying so; one of another request, or no
        // request's, is passed over as any other.
        for (const int depth : {65, 60000}) {
            // The reply and the object under "result" or "params" take two levels, so the arrays
            // supply the others: 63 of them for a depth of 65.
            const QByteArray nested = QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']');
            QTest::newRow(qPrintable(QStringLiteral("result nested %1 deep").arg(depth)))
                << QByteArray(R"({"jsonrpc":"2.0","id":"ID","result":{"a":)" + nested + "}}")
                << QStringLiteral("Upstream response is nested too deeply");
            QTest::newRow(qPrintable(QStringLiteral("another's result nested %1 deep").arg(depth)))
                << QByteArray(R"({"jsonrpc":"2.0","id":"id","result":{"a":)" + nested + "}}")
                << QStringLiteral("nothing");
            QTest::newRow(qPrintable(QStringLiteral("notification nested %1 deep").arg(depth)))
                << QByteArray(R"({"jsonrpc":"2.0","method":"m","params":{"a":)" + nested + "}}")
                << QStringLiteral("nothing");
        }
    }
    void replyCheck() {
        QFETCH(QByteArray, message);
        QFETCH(QString, expected);
        const auto result = rpcResult(message, QStringLiteral("ID"));
        // A result can be ok and still hold no value, which tells a message for someone else apart
        // from a failure. dump() writes no spaces, so the expected JSON has none either.
        const QString actual = !result.ok()     ? result.error().text
                               : result.value() ? QString::fromStdString(result.value()->dump())
                                                : QStringLiteral("nothing");
        QCOMPARE(actual, expected);
    }

    // replyCheck() compares texts only; here the kind of the error counts. Text that is not JSON
    // gives JsonReader, while a reply that is merely too deep gives RpcError.
    void replyCheckPassesTheReaderErrorOn() {
        const auto result = rpcResult("not json", QStringLiteral("ID"));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, MCPClientError::Kind::JsonReader);
        // A reply too deep is this request's failure, not the connection's.
        const auto deep =
            rpcResult(R"({"jsonrpc":"2.0","id":"ID","result":{"a":)" + QByteArray(70, '[') + QByteArray(70, ']') + "}}",
                      QStringLiteral("ID"));
        QVERIFY(!deep.ok());
        QCOMPARE(deep.error().kind, MCPClientError::Kind::RpcError);
    }

    // The expected text is either the error or the four fields joined as
    // name|description|readOnly|schema.
    void descriptors_data() {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* tool, const char* expected) {
            QTest::newRow(name) << QByteArray(tool) << QString::fromUtf8(expected);
        };
        row("read-only",
            R"({"name":"Echo","inputSchema":{"type":"object"},"description":"d","annotations":{"readOnlyHint":true}})",
            "Echo|d|true|{\"type\":\"object\"}");
        // Only the JSON value true marks a tool read-only. A 1, the text "true" or annotations of
        // the wrong type leave it false, and the tool is still accepted.
        row("hint one", R"({"name":"a","inputSchema":{},"annotations":{"readOnlyHint":1}})", "a||false|{}");
        row("hint text", R"({"name":"a","inputSchema":{},"annotations":{"readOnlyHint":"true"}})", "a||false|{}");
        row("hint false", R"({"name":"a","inputSchema":{},"annotations":{"readOnlyHint":false}})", "a||false|{}");
        row("annotations not object", R"({"name":"a","inputSchema":{},"annotations":[true]})", "a||false|{}");
        // The description is optional, so a wrong type merely leaves it empty. A bad name or
        // schema, as in the rows below, rejects the whole descriptor.
        row("description not text", R"({"name":"a","inputSchema":{},"description":5})", "a||false|{}");
        row("empty name", R"({"name":"","inputSchema":{}})", "Invalid upstream tool descriptor");
        row("name not text", R"({"name":3,"inputSchema":{}})", "Invalid upstream tool descriptor");
        row("no schema", R"({"name":"a"})", "Invalid upstream tool descriptor");
        row("schema not object", R"({"name":"a","inputSchema":true})", "Invalid upstream tool descriptor");
    }
    void descriptors() {
        QFETCH(QByteArray, tool);
        QFETCH(QString, expected);
        const auto descriptor = MCPToolDescriptor::from(json::parse(tool.toStdString()));
        const QString actual =
            descriptor.ok()
                ? QStringList{descriptor.value().name, descriptor.value().description,
                              descriptor.value().readOnly ? QStringLiteral("true") : QStringLiteral("false"),
                              QString::fromStdString(descriptor.value().inputSchema.dump())}
                      .join(u'|')
                : descriptor.error().text;
        QCOMPARE(actual, expected);
    }

    // The requests column is the exact number of requests, which catches a client that stops too
    // early as well as one that pages on after the end.
    void paging_data() {
        QTest::addColumn<QList<json>>("pages");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("requests");
        const json noTools = json::array();
        QTest::newRow("empty") << QList<json>{{{"tools", noTools}}} << "0 tools" << 1;
        QTest::newRow("null cursor ends")
            << QList<json>{{{"tools", tools(0, 2)}, {"nextCursor", nullptr}}} << "2 tools" << 1;
        // A cursor that is not text ends the listing like a null one; it is not reported as an
        // error.
        QTest::newRow("numeric cursor ends")
            << QList<json>{{{"tools", tools(0, 2)}, {"nextCursor", 7}}} << "2 tools" << 1;
        QTest::newRow("empty cursor pages on")
            << QList<json>{{{"tools", tools(0, 1)}, {"nextCursor", ""}}, {{"tools", tools(1, 1)}}} << "2 tools" << 2;
        // The cursors come as a, b, a. Comparing each with the previous one alone would miss the
        // loop, so all cursors seen so far have to count. No fourth request is sent.
        QTest::newRow("repeated cursor") << QList<json>{{{"tools", noTools}, {"nextCursor", "a"}},
                                                        {{"tools", noTools}, {"nextCursor", "b"}},
                                                        {{"tools", noTools}, {"nextCursor", "a"}}}
                                         << "Upstream repeated a tools cursor" << 3;
        // The limit is inclusive: 5,000 + 5,000 tools pass, and one more in the next row fails.
        QTest::newRow("10,000 tools") << QList<json>{{{"tools", tools(0, 5000)}, {"nextCursor", "2"}},
                                                     {{"tools", tools(5000, 5000)}}}
                                      << "10000 tools" << 2;
        QTest::newRow("10,001 tools") << QList<json>{{{"tools", tools(0, 5000)}, {"nextCursor", "2"}},
                                                     {{"tools", tools(5000, 5001)}}}
                                      << "Upstream tool catalog exceeds 10,000 tools" << 2;
        // Two pages make 12,000 tools, and the second still offers cursor "3". Only two requests
        // are expected, so the limit has to be applied while paging and not once at the end.
        QTest::newRow("6,000 per page") << QList<json>{{{"tools", tools(0, 6000)}, {"nextCursor", "2"}},
                                                       {{"tools", tools(6000, 6000)}, {"nextCursor", "3"}}}
                                        << "Upstream tool catalog exceeds 10,000 tools" << 2;
        // tool-1 is on both pages, so names have to be compared across the whole listing and not
        // page by page.
        QTest::newRow("duplicate over pages")
            << QList<json>{{{"tools", tools(0, 2)}, {"nextCursor", "2"}}, {{"tools", tools(1, 2)}}}
            << "Upstream returned duplicate tool names" << 2;
        QTest::newRow("names differing in case")
            << QList<json>{{{"tools", json::array({{{"name", "Echo"}, {"inputSchema", json::object()}},
                                                   {{"name", "echo"}, {"inputSchema", json::object()}}})}}}
            << "2 tools" << 1;
        // One bad descriptor on the second page discards the two valid tools of the first: a
        // listing is complete or it fails.
        QTest::newRow("bad descriptor fails the listing")
            << QList<json>{{{"tools", tools(0, 2)}, {"nextCursor", "2"}},
                           {{"tools", json::array({{{"name", ""}, {"inputSchema", json::object()}}})}}}
            << "Invalid upstream tool descriptor" << 2;
        QTest::newRow("no tools member") << QList<json>{json::object()} << "Invalid upstream tools response" << 1;
        QTest::newRow("tools not objects")
            << QList<json>{{{"tools", json::array({1})}}} << "Invalid upstream tools response" << 1;
    }
    void paging() {
        QFETCH(QList<json>, pages);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        ScriptedPages upstream(pages);
        const auto listed = awaitResult<QList<MCPToolDescriptor>>([&](auto done) { upstream.listTools(done); });
        QCOMPARE(listed.ok() ? QStringLiteral("%1 tools").arg(listed.value().size()) : listed.error().text, expected);
        // Checked before the list is indexed: a failed QCOMPARE leaves the test, so first() and
        // at(1) below run only when those entries exist.
        QCOMPARE(upstream.sent.size(), requests);
        // The first request has an empty params object and no cursor member at all, not a null
        // one.
        QCOMPARE(upstream.sent.first(), (json{{"method", "tools/list"}, {"params", json::object()}}));
        if (requests > 1) QVERIFY(upstream.sent.at(1)["params"].contains("cursor"));
    }

    void toolResults_data() {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("expected");
        // isError tells that the tool failed, not the protocol, so the result reaches the caller
        // whole. Only content that is absent or holds something other than objects is refused.
        QTest::newRow("error result is a success")
            << QByteArray(R"({"content":[],"isError":true})") << R"({"content":[],"isError":true})";
        QTest::newRow("no content") << QByteArray(R"({"isError":true})") << "Invalid upstream tool result";
        QTest::newRow("content not objects") << QByteArray(R"({"content":["x"]})") << "Invalid upstream tool result";
    }
    void toolResults() {
        QFETCH(QByteArray, result);
        QFETCH(QString, expected);
        ScriptedPages upstream(QList<json>{json::parse(result.toStdString())});
        const auto called = awaitResult<json>([&](auto done) { upstream.callTool("echo", {{"message", "hi"}}, done); });
        QCOMPARE(called.ok() ? QString::fromStdString(called.value().dump()) : called.error().text, expected);
        // Compared for the refused rows too, since a result can be refused only after the call
        // went out.
        QCOMPARE(upstream.sent.first(),
                 (json{{"method", "tools/call"}, {"params", {{"name", "echo"}, {"arguments", {{"message", "hi"}}}}}}));
    }

    void handshakeRefusesAnotherRevision() {
        ScriptedPages upstream(QList<json>{json{{"protocolVersion", "2025-03-26"}}});
        const auto initialized = awaitResult<std::monostate>([&](auto done) { upstream.initialize(done); });
        QCOMPARE(failureText(initialized), QStringLiteral("Unsupported upstream MCP protocol version"));
        // The refusal ends the handshake: nothing more is sent after the first request.
        QCOMPARE(upstream.sent.size(), 1);
    }

    void requestIdsAreUpperCaseUuids() {
        const QString id = MCPRPCUpstream::newRequestId();
        // 32 hexadecimal digits and 4 hyphens, without braces around them.
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());
        QVERIFY(id != MCPRPCUpstream::newRequestId());
        // Without an id the member is left out altogether, which is what makes a message a
        // notification in JSON-RPC.
        QCOMPARE(MCPRPCUpstream::message("notifications/initialized", json::object(), QString()),
                 (json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}}));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ORMIVA_TEST_GUILESS_MAIN(MCPProtocolTest)
#include "mcp_protocol_test.moc"
