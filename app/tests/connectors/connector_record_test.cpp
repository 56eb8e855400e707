/*
 * Pins down the stored JSON forms, error texts and display strings of connector records, call log
 * entries, approval requests and OAuth records. Each test builds its values locally or takes one
 * row from its data slot, so tests share no state and can run in any order. Checks run in three
 * directions: value to exact text, text to value, and faulty text to an exact message or exception
 * type. Because many expectations are whole strings, a change to key order, spacing or wording
 * fails here even when the data still decodes.
 */
#include <QtTest>

#include "connectors/ConnectorApproval.h"
#include "connectors/ConnectorCall.h"
#include "connectors/ConnectorJson.h"
#include "connectors/OAuthClient.h"
#include "support/TestRegistry.h"

using nlohmann::json;

namespace {

// For fixtures that are expected to decode: neither a syntax error nor a decoding error is caught
// here, so either one would end the calling test with an uncaught exception.
Connector record(const char* text) { return Connector::fromJson(json::parse(text)); }

// The decoding failure of a record, or "ok".
QString failureOf(const QByteArray& text) {
    // Only decoding errors become text. A syntax error from json::parse has another type and
    // escapes, so rows passed through here must be well-formed JSON even when the record is wrong.
    try {
        Connector::fromJson(json::parse(text.toStdString()));
        return QStringLiteral("ok");
    } catch (const ConnectorJsonError& error) { return QString::fromUtf8(error.what()); }
}

// Sets nothing but the name, so the slug under test can depend on no other value that a test
// chose.
QString named(const QString& name) {
    Connector connector;
    connector.name = name;
    return connector.slug();
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// "_data", calling it once per row. Renaming one of a pair alone would leave the test without its
// rows.
class ConnectorRecordTest : public QObject {
    Q_OBJECT

private slots:
    // Compares bytes, not parsed values, so key order counts. The expected order is not
    // alphabetical, while nlohmann::json sorts its keys, so toJson has to return a type that keeps
    // insertion order. The test sets neither enabled nor writePolicy, which also fixes their
    // defaults as true and "ask".
    void writtenFormIsCompactInFieldOrder() {
        Connector connector;
        connector.id = QStringLiteral("C1");
        connector.name = QStringLiteral("Docs");
        // The last braces are an empty environment, which is still written as "env":{}. The unset
        // icon, in contrast, leaves no key at all.
        connector.transport = Connector::Stdio{QStringLiteral("npx"), {QStringLiteral("-y")}, {}};
        connector.scope = Connector::Agents{{QStringLiteral("A1")}};
        connector.secretRefs = {{QStringLiteral("env:TOKEN"), QStringLiteral("C1:env:TOKEN")}};
        connector.source = Connector::Catalog{QStringLiteral("docs")};
        connector.auth = Connector::OAuth{};
        QCOMPARE(
            QByteArray::fromStdString(connector.toJson().dump()),
            QByteArray(
                R"({"id":"C1","name":"Docs","transport":{"stdio":{"command":"npx","args":["-y"],"env":{}}},)"
                R"("enabled":true,"writePolicy":"ask","scope":{"agents":{"_0":["A1"]}},)"
                R"("secretRefs":{"env:TOKEN":"C1:env:TOKEN"},"source":{"catalog":{"_0":"docs"}},"auth":{"oauth":{}}})"));
    }

    // The rows together cover the three transports and all three write policies, since a record
    // that sets no policy keeps the default "ask".
    void roundTrips_data() {
        QTest::addColumn<Connector>("connector");
        Connector http;
        http.id = QStringLiteral("H");
        http.name = QStringLiteral("Issues");
        http.transport = Connector::Http{QStringLiteral("https://mcp.example.com/mcp")};
        http.writePolicy = Connector::WritePolicy::deny;
        http.icon = QStringLiteral("brand:linear");
        http.source = Connector::Imported{QStringLiteral("claude")};
        http.auth = Connector::OAuth{QStringLiteral("https://auth.example.com")};
        QTest::newRow("http, oauth with issuer, imported") << http;
        Connector command;
        command.id = QStringLiteral("S");
        command.name = QStringLiteral("Files");
        // An argument with a space and an empty argument must come back as two separate entries,
        // neither split, joined nor dropped. The null QString compares equal to the empty string
        // that decoding yields.
        command.transport = Connector::Stdio{QStringLiteral("node"),
                                             {QStringLiteral("a b"), QString()},
                                             {{QStringLiteral("LANG"), QStringLiteral("C")}}};
        command.enabled = false;
        command.writePolicy = Connector::WritePolicy::allow;
        command.scope = Connector::Agents{{QStringLiteral("A1"), QStringLiteral("A2")}};
        command.source = Connector::Manual{};
        command.auth = Connector::NoAuth{};
        QTest::newRow("command, agents, manual, none") << command;
        // Leaves auth, scope and source at their defaults, so the row also shows that an untouched
        // record survives being written and read.
        Connector builtin;
        builtin.id = QStringLiteral("B");
        builtin.name = QStringLiteral("Gmail");
        builtin.transport = Connector::Builtin{BuiltinKind::gmail};
        builtin.secretRefs = {{QStringLiteral("oauth:tokens"), QStringLiteral("oauth:B:tokens")}};
        QTest::newRow("built-in, headers, no source") << builtin;
        // Differs from the first row in the issuer alone, so a failure here points at how an
        // absent issuer is written or read.
        Connector issuerless = http;
        issuerless.auth = Connector::OAuth{};
        QTest::newRow("oauth without issuer") << issuerless;
    }

    void roundTrips() {
        QFETCH(Connector, connector);
        // The same record appears twice on purpose: the list codec must keep both entries and not
        // merge or reject equal ids.
        const QByteArray list = Connector::encodeList({connector, connector});
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(Connector::decodeList(list), (QList<Connector>{connector, connector}));
    }

    void lenientReading() {
        // Packs several tolerances into one record: the unknown "zzz" beside a known transport, a
        // payload inside allChats and an unknown top-level key are all ignored, and a missing
        // "env" reads as empty.
        const Connector plain = record(R"({"id":"C","name":"n","transport":{"stdio":{"command":"x","args":[]},"zzz":{}},
            "enabled":true,"writePolicy":"ask","scope":{"allChats":{"ignored":1}},"secretRefs":{},"auth":null,
            "icon":null,"source":null,"extra":[1]})");
        // A null auth falls back to headers. The explicit AuthMode wrapper gives both sides of the
        // comparison the same type, as QCOMPARE needs.
        QCOMPARE(plain.auth, Connector::AuthMode(Connector::HeadersAuth{}));
        QCOMPARE(plain.transport, Connector::Transport(Connector::Stdio{QStringLiteral("x"), {}, {}}));
        QCOMPARE(plain.scope, Connector::Scope(Connector::AllChats{}));
        QVERIFY(!plain.icon && !plain.source);
        // The fallback is written out in full, so reading a null auth and saving the record
        // changes its text from null to {"headers":{}}.
        QCOMPARE(QByteArray::fromStdString(plain.toJson()["auth"].dump()), QByteArray(R"({"headers":{}})"));
        // A missing auth key acts like a null one. The "command":7 inside http has the wrong type
        // for a command but is never an error, because fields foreign to the chosen transport are
        // not examined. An empty agents list is valid too.
        const Connector noAuthKey = record(R"({"id":"C","name":"n","transport":{"http":{"url":"u","command":7}},
            "enabled":false,"writePolicy":"deny","scope":{"agents":{"_0":[]}},"secretRefs":{"X":"C:x"}})");
        QCOMPARE(noAuthKey.auth, Connector::AuthMode(Connector::HeadersAuth{}));
    }

    // Messages are compared in full, so each row fixes which check fires as well as the fact that
    // reading fails.
    void readingFailures_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("failure");
        // Holds the valid fields that follow the transport. It has no trailing comma, so any text
        // passed as "more" must begin with one: the "empty auth" row ends in
        // "secretRefs":{},"auth":{}}.
        const QByteArray rest = R"("enabled":true,"writePolicy":"ask","scope":{"allChats":{}},"secretRefs":{})";
        const auto row = [&rest](const char* name, const QByteArray& transport, const char* failure,
                                 const QByteArray& more = {}) {
            QTest::newRow(name) << (R"({"id":"C","name":"n","transport":)" + transport + "," + rest + more + "}")
                                << QString::fromUtf8(failure);
        };
        const QByteArray http = R"({"http":{"url":"https://x"}})";
        // Two known transports are ambiguous and fail, whereas a known one beside an unknown key
        // is accepted in lenientReading. Only known keys count towards the limit of one.
        row("http and stdio", R"({"http":{"url":"u"},"stdio":{"command":"c","args":[]}})", "Invalid transport");
        row("empty transport", "{}", "Invalid transport");
        row("unknown transport only", R"({"ftp":{"url":"u"}})", "Invalid transport");
        row("stdio without args", R"({"stdio":{"command":"c"}})", "Missing key \"args\"");
        row("http without url", R"({"http":{}})", "Missing key \"url\"");
        // The message names the enclosing key "transport", not the "http" case whose value has the
        // wrong type.
        row("transport case not an object", R"({"http":"u"})", "Wrong type for key \"transport\"");
        row("unknown built-in", R"({"builtin":{"_0":"slack"}})", "Unknown built-in connector \"slack\"");
        // Spelled out in full because the row helper always supplies a valid scope. Scope, auth
        // and source share the "expected one" message, while transport has its own.
        QTest::newRow("both scopes")
            << QByteArray(R"({"id":"C","name":"n","transport":{"http":{"url":"u"}},"enabled":true,"writePolicy":"ask",)"
                          R"("scope":{"allChats":{},"agents":{"_0":[]}},"secretRefs":{}})")
            << QStringLiteral("Invalid number of keys found, expected one.");
        // An empty object is an error although null and a missing key both mean headers: once an
        // auth object is present it must name exactly one case.
        row("empty auth", http, "Invalid number of keys found, expected one.", R"(,"auth":{})");
        row("two sources", http, "Invalid number of keys found, expected one.",
            R"(,"source":{"manual":{},"catalog":{"_0":"x"}})");
        // Leaving out the id list differs from giving an empty one, which lenientReading accepts.
        QTest::newRow("agents without ids")
            << QByteArray(R"({"id":"C","name":"n","transport":{"http":{"url":"u"}},"enabled":true,"writePolicy":"ask",)"
                          R"("scope":{"agents":{}},"secretRefs":{}})")
            << QStringLiteral("Missing key \"_0\"");
        // Policy names match case-sensitively, and the message quotes the value as it was given.
        QTest::newRow("write policy in capitals")
            << QByteArray(R"({"id":"C","name":"n","transport":{"http":{"url":"u"}},"enabled":true,"writePolicy":"Ask",)"
                          R"("scope":{"allChats":{}},"secretRefs":{}})")
            << QStringLiteral("Unknown write policy \"Ask\"");
        // The text "true" is not converted to a boolean.
        QTest::newRow("enabled as text")
            << QByteArray(
                   R"({"id":"C","name":"n","transport":{"http":{"url":"u"}},"enabled":"true","writePolicy":"ask",)"
                   R"("scope":{"allChats":{}},"secretRefs":{}})")
            << QStringLiteral("Wrong type for key \"enabled\"");
        // Every other required key except name is missing as well, so the expected message also
        // fixes that id is looked up before them.
        QTest::newRow("missing id") << QByteArray(R"({"name":"n"})") << QStringLiteral("Missing key \"id\"");
        // The message names the whole map, not the entry "X" that holds the number.
        QTest::newRow("secret reference not text")
            << QByteArray(R"({"id":"C","name":"n","transport":{"http":{"url":"u"}},"enabled":true,"writePolicy":"ask",)"
                          R"("scope":{"allChats":{}},"secretRefs":{"X":1}})")
            << QStringLiteral("Wrong type for key \"secretRefs\"");
    }

    void readingFailures() {
        QFETCH(QByteArray, text);
        QFETCH(QString, failure);
        QCOMPARE(failureOf(text), failure);
    }

    // One bad element or malformed text throws instead of giving a partial list. The cases are a
    // non-array, a non-object element, an invalid UTF-8 byte and truncated text. Syntax errors
    // arrive as ConnectorJsonError here, so callers of decodeList need only one handler for them.
    void listReadingFailsAsAWhole() {
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError, Connector::decodeList("{}"));
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError, Connector::decodeList("[1]"));
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError, Connector::decodeList("[\"\xff\"]"));
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError, Connector::decodeList("["));
        // An empty array is a valid list, so callers can tell "no connectors" from unreadable
        // data.
        QCOMPARE(Connector::decodeList(" [ ] "), QList<Connector>());
    }

    void summary_data() {
        QTest::addColumn<Connector::Transport>("transport");
        QTest::addColumn<QString>("summary");
        // Only the host is shown; scheme, port, path, query and fragment are dropped.
        QTest::newRow("full address") << Connector::Transport(Connector::Http{
                                             QStringLiteral("https://api.example.com:8443/v1/mcp?x=1#f")})
                                      << QStringLiteral("api.example.com");
        QTest::newRow("no URL") << Connector::Transport(Connector::Http{QStringLiteral("not a url")})
                                << QStringLiteral("Invalid URL");
        // A mailto address is a well-formed URL but has no host, so being parseable is not enough.
        QTest::newRow("no host") << Connector::Transport(Connector::Http{QStringLiteral("mailto:ann@example.com")})
                                 << QStringLiteral("Invalid URL");
        // Without a scheme the text parses as a relative path, which leaves the host empty even
        // though it looks like one.
        QTest::newRow("bare name") << Connector::Transport(Connector::Http{QStringLiteral("example.com/mcp")})
                                   << QStringLiteral("Invalid URL");
        // The arguments are left out of the summary, so two commands that differ only in arguments
        // look the same.
        QTest::newRow("command with arguments")
            << Connector::Transport(
                   Connector::Stdio{QStringLiteral("npx"), {QStringLiteral("-y"), QStringLiteral("x")}, {}})
            << QStringLiteral("npx");
        // Relies on a default-constructed Builtin being Gmail.
        QTest::newRow("built-in") << Connector::Transport(Connector::Builtin{})
                                  << QStringLiteral("Built-in \u00B7 Gmail");
    }

    void summary() {
        QFETCH(Connector::Transport, transport);
        QFETCH(QString, summary);
        Connector connector;
        connector.transport = transport;
        QCOMPARE(connector.summary(), summary);
    }

    void slug_data() {
        // The rows pass plain literals: Qt Test turns a const char pointer into a QString by
        // reading it as UTF-8, which suits this QString column.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("one word") << "GitHub" << "github";
        // Runs of separators shrink to one underscore and those at the ends vanish: the two spaces
        // become one "_", the dash another, and the outer spaces leave nothing.
        QTest::newRow("spaces and dash") << " My  Server-2 " << "my_server_2";
        // A name without letters or digits gives an empty slug, so a caller cannot count on a
        // non-empty result.
        QTest::newRow("punctuation only") << "\u2014" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("accent") << "Caf\u00E9 Docs!" << "caf\u00E9_docs";
        QTest::newRow("combining accent stays") << "Cafe\u0301" << "cafe\u0301";
        QTest::newRow("parentheses") << "My GitHub (work)" << "my_github_work";
        // Letters and numbers are judged by Unicode, not ASCII: the superscript two and the
        // Japanese characters stay, and the capital with umlaut is lowercased.
        QTest::newRow("other numbers and scripts") << "\u00C4x\u00B2 \u65E5\u672C" << "\u00E4x\u00B2_\u65E5\u672C";
        // The emoji takes two UTF-16 units but leaves one underscore.
        QTest::newRow("emoji separates") << "a\U0001F600b" << "a_b";
        QTest::newRow("underscore separates") << "snake_case" << "snake_case";
    }

    void slug() {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QCOMPARE(named(name), slug);
    }

    // The first entry passes its id and time explicitly, since generated values could not be
    // matched against fixed text.
    void activityEntryForm() {
        const ConnectorCall ok =
            ConnectorCall::make(QStringLiteral("Docs"), QStringLiteral("search"), QStringLiteral("Chat"),
                                ConnectorCall::Ok{1234}, QStringLiteral("E1"), 12.5);
        QCOMPARE(
            QByteArray::fromStdString(ok.toJson().dump()),
            QByteArray(
                R"({"id":"E1","at":12.5,"connector":"Docs","tool":"search","laneTitle":"Chat","outcome":{"ok":{"_0":1234}}})"));
        const ConnectorCall denied =
            ConnectorCall::make(QStringLiteral("D"), QStringLiteral("t"), QStringLiteral("L"), ConnectorCall::Denied{});
        QCOMPARE(QByteArray::fromStdString(denied.toJson()["outcome"].dump()), QByteArray(R"({"denied":{}})"));
        // With no id given, make creates one of 36 characters, the length of a UUID with 32 hex
        // digits and 4 dashes and no braces. Comparing it with its own uppercase form proves that
        // no lowercase letter occurs.
        QCOMPARE(denied.id.size(), 36);
        QCOMPARE(denied.id, denied.id.toUpper());
        const ConnectorCall failed = ConnectorCall::make(QStringLiteral("D"), QStringLiteral("t"), QStringLiteral("L"),
                                                         ConnectorCall::Error{QStringLiteral("Approval timed out")});
        // One entry per outcome, so the list round trip covers a number payload, an empty one and
        // a text one.
        const QList<ConnectorCall> calls{ok, denied, failed};
        QCOMPARE(ConnectorCall::decodeList(ConnectorCall::encodeList(calls)), calls);
    }

    void activityEntryFailures_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("failure");
        QTest::newRow("two outcomes")
            << QByteArray(
                   R"({"id":"E","at":1,"connector":"c","tool":"t","laneTitle":"l","outcome":{"ok":{"_0":1},"denied":{}}})")
            << QStringLiteral("Invalid number of keys found, expected one.");
        QTest::newRow("date as text")
            << QByteArray(R"({"id":"E","at":"1","connector":"c","tool":"t","laneTitle":"l","outcome":{"denied":{}}})")
            << QStringLiteral("Wrong type for key \"at\"");
        // The ok payload must be an integer, while "at" may carry a fraction, as the 12.5 in
        // activityEntryForm shows.
        QTest::newRow("fractional duration")
            << QByteArray(R"({"id":"E","at":1,"connector":"c","tool":"t","laneTitle":"l","outcome":{"ok":{"_0":1.5}}})")
            << QStringLiteral("Wrong type for key \"_0\"");
        QTest::newRow("no lane title") << QByteArray(
                                              R"({"id":"E","at":1,"connector":"c","tool":"t","outcome":{"denied":{}}})")
                                       << QStringLiteral("Missing key \"laneTitle\"");
    }

    void activityEntryFailures() {
        QFETCH(QByteArray, text);
        QFETCH(QString, failure);
        // Repeats the pattern of failureOf for call entries. Decoding without an exception reaches
        // QFAIL, so a record that is wrongly accepted cannot pass unnoticed.
        try {
            ConnectorCall::fromJson(json::parse(text.toStdString()));
            QFAIL("read");
        } catch (const ConnectorJsonError& error) { QCOMPARE(QString::fromUtf8(error.what()), failure); }
    }

    void approvalSummary_data() {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("summary");
        const QString text150 = QString(150, u'q');
        QTest::newRow("no arguments") << QByteArray("{}") << QStringLiteral("search");
        // Keys are sorted, so limit comes before query despite the input order. The limit of 100
        // applies to each value, not the whole line: 150 letters become 100, after the untouched
        // "limit: 5", and no ellipsis marks the cut.
        QTest::newRow("sorted, cut to 100") << QByteArray(R"({"query":")" + text150.toUtf8() + R"(","limit":5})")
                                            << QStringLiteral("search \u00B7 limit: 5, query: ") + QString(100, u'q');
        // The keys arrive in reverse, which shows that sorting precedes the cut to 8. Cutting
        // first would keep j to c; the expected text has a to h and no hint that i and j were left
        // out.
        QTest::newRow("first 8 of 10") << QByteArray(R"({"j":1,"i":1,"h":1,"g":1,"f":1,"e":1,"d":1,"c":1,"b":1,"a":1})")
                                       << QStringLiteral(
                                              "search \u00B7 a: 1, b: 1, c: 1, d: 1, e: 1, f: 1, g: 1, h: 1");
        // Nested content is never shown: an object becomes a fixed placeholder and an array only
        // its count, with "items" even for one.
        QTest::newRow("object and arrays") << QByteArray(R"({"o":{"x":1},"p":[1,2,3],"q":[0]})")
                                           << QStringLiteral("search \u00B7 o: {\u2026}, p: [3 items], q: [1 items]");
        QTest::newRow("plain values") << QByteArray(R"({"a":true,"b":null,"c":-2.5,"d":"x y"})")
                                      << QStringLiteral("search \u00B7 a: true, b: null, c: -2.5, d: x y");
        QTest::newRow("names by code point")
            << QByteArray(R"({"\u00e9":1,"z":2,"Z":3})") << QStringLiteral("search \u00B7 Z: 3, z: 2, \u00E9: 1");
        // Three emoji joined by two zero-width joiners: 5 code points and 8 UTF-16 units, yet one
        // visible character. Of 101 copies 100 must remain, which is 800 units. A cut at 100 units
        // would keep 12 whole families and break the thirteenth.
        const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
        QString families;
        for (int index = 0; index < 101; ++index) families += family;
        QString hundred;
        for (int index = 0; index < 100; ++index) hundred += family;
        QTest::newRow("cut by characters") << QByteArray(R"({"who":")" + families.toUtf8() + R"("})")
                                           << QStringLiteral("search \u00B7 who: ") + hundred;
    }

    void approvalSummary() {
        QFETCH(QByteArray, args);
        QFETCH(QString, summary);
        ConnectorApproval approval;
        approval.tool = QStringLiteral("search");
        approval.args = json::parse(args.toStdString());
        QCOMPARE(approval.summary(), summary);
    }

    // Uses one fully filled record and one with its optional fields cleared, to fix both the
    // stored text and the list of secrets to hide.
    void tokenRecords() {
        OAuthClient::Tokens tokens{
            QStringLiteral("AT"),
            QStringLiteral("RT"),
            801234567.25,
            QStringLiteral("https://auth.example.com"),
            QStringLiteral("client"),
            QStringLiteral("https://mcp.example.com/mcp"),
            QStringLiteral("https://auth.example.com/token"),
            {QStringLiteral("client"), QStringLiteral("CS"), QStringLiteral("client_secret_post"), std::nullopt}};
        // Goes through text because fromJson takes what json::parse returns, and because stored
        // tokens are read back from text. The expiry ends in .25, which a double holds exactly, so
        // equality is reliable.
        QCOMPARE(OAuthClient::Tokens::fromJson(json::parse(tokens.toJson().dump())), tokens);
        // The client secret counts as a secret beside both tokens, but the client id does not. The
        // order is access, refresh, client secret.
        QCOMPARE(tokens.redactions(), (QStringList{QStringLiteral("AT"), QStringLiteral("RT"), QStringLiteral("CS")}));
        OAuthClient::Tokens bare = tokens;
        bare.refresh.reset();
        bare.expiry.reset();
        bare.registration = {QStringLiteral("client"), std::nullopt, std::nullopt, std::nullopt};
        // Unset optional fields are omitted, not written as null, in the nested registration too.
        QCOMPARE(
            QByteArray::fromStdString(bare.toJson().dump()),
            QByteArray(R"({"access":"AT","issuer":"https://auth.example.com","clientID":"client",)"
                       R"("resource":"https://mcp.example.com/mcp","tokenEndpoint":"https://auth.example.com/token",)"
                       R"("registration":{"client_id":"client"}})"));
        QCOMPARE(OAuthClient::Tokens::fromJson(json::parse(bare.toJson().dump())), bare);
        QCOMPARE(bare.redactions(), QStringList{QStringLiteral("AT")});
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError, OAuthClient::Tokens::fromJson(json::parse(R"({"access":"AT"})")));
        // A registration needs its client_id even when a secret is present.
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError,
                                 OAuthClient::Registration::fromJson(json::parse(R"({"client_secret":"x"})")));
    }

    void oauthProtocolRecords() {
        const json server = json::parse(
            "{\"issuer\":\"https://a.example.com\",\"authorization_endpoint\":\"https://a.example.com/auth\","
            "\"token_endpoint\":\"https://a.example.com/"
            "token\",\"registration_endpoint\":null,\"grant_types_supported\":[\"x\"]}");
        const OAuthClient::ServerMetadata metadata = OAuthClient::ServerMetadata::fromJson(server);
        // A null endpoint and an absent list of challenge methods both read as unset, so code
        // using the metadata cannot tell the two apart. The unknown grant_types_supported key is
        // ignored.
        QCOMPARE(metadata.registrationEndpoint, std::nullopt);
        QCOMPARE(metadata.codeChallengeMethodsSupported, std::nullopt);
        json withoutToken = server;
        // Removes one key from an otherwise valid copy, so the exception can only come from the
        // missing token endpoint.
        withoutToken.erase("token_endpoint");
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError, OAuthClient::ServerMetadata::fromJson(withoutToken));
        // A single string is not accepted in place of a list of authorization servers.
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError,
                                 OAuthClient::ResourceMetadata::fromJson(
                                     json::parse("{\"resource\":\"r\",\"authorization_servers\":\"https://a\"}")));

        // A lifetime may have a fraction and keeps it, but the same kind of value as text, "3600"
        // below, is rejected and not converted.
        const auto answer = OAuthClient::TokenResponse::fromJson(
            json::parse("{\"access_token\":\"a\",\"token_type\":\"bearer\",\"expires_in\":3599.5}"));
        QCOMPARE(answer.expiresIn, 3599.5);
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError,
                                 OAuthClient::TokenResponse::fromJson(json::parse(
                                     "{\"access_token\":\"a\",\"token_type\":\"bearer\",\"expires_in\":\"3600\"}")));

        // The expiry counts seconds from 2001-01-01, kept as the number it is.
        const QByteArray stored =
            "{\"access\":\"AT\",\"refresh\":null,\"expiry\":801234567.25,\"issuer\":\"https://a.example.com\","
            "\"clientID\":\"c\",\"resource\":\"https://m.example.com/mcp\",\"tokenEndpoint\":\"https://a.example.com/"
            "token\","
            "\"registration\":{\"client_id\":\"c\",\"redirect_uri\":\"http://127.0.0.1:5000/callback\"},\"extra\":1}";
        const OAuthClient::Tokens tokens = OAuthClient::Tokens::fromJson(json::parse(stored.toStdString()));
        QCOMPARE(tokens.expiry, 801234567.25);
        QCOMPARE(tokens.refresh, std::nullopt);
        // Reading and rewriting normalises the record: the null refresh and the unknown "extra"
        // key disappear, while the remaining fields keep their values.
        QCOMPARE(
            QByteArray::fromStdString(tokens.toJson().dump()),
            QByteArray(
                "{\"access\":\"AT\",\"expiry\":801234567.25,\"issuer\":\"https://a.example.com\",\"clientID\":\"c\","
                "\"resource\":\"https://m.example.com/mcp\",\"tokenEndpoint\":\"https://a.example.com/token\","
                "\"registration\":{\"client_id\":\"c\",\"redirect_uri\":\"http://127.0.0.1:5000/callback\"}}"));
        // Works on a copy because replace edits in place and stored is const. Only the quotes
        // around the expiry are new, so the failure is due to its type.
        QVERIFY_THROWS_EXCEPTION(ConnectorJsonError,
                                 OAuthClient::Tokens::fromJson(json::parse(
                                     QByteArray(stored).replace("801234567.25", "\"801234567.25\"").toStdString())));
    }

    void oauthErrorTexts() {
        // The response body must stay out of the description, which may be displayed; only the
        // status code appears.
        QCOMPARE(OAuthError::http(503, QByteArray("secret body")).description(),
                 QStringLiteral("OAuth server returned HTTP 503"));
        // The given text passes through unchanged, so whoever creates the error decides the
        // wording.
        QCOMPARE(OAuthError::invalid(QStringLiteral("Sign-in timed out")).description(),
                 QStringLiteral("Sign-in timed out"));
        QCOMPARE(OAuthError::needsClientID().description(), QStringLiteral("This server needs a client ID"));
        QCOMPARE(OAuthError::needsSignIn().description(), QStringLiteral("Sign in again"));
    }
};

// Because the Q_OBJECT class is defined in a source file, the .moc include that follows has to
// come after the class, and leaving it out would break the link.
ORMIVA_TEST_GUILESS_MAIN(ConnectorRecordTest)
#include "connector_record_test.moc"
