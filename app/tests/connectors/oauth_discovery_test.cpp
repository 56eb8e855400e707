/*
 * Tests how an OAuth client finds the authorization server for a resource, first through single
 * static calls and then through whole runs against a peer process. Failures are turned into text,
 * so good and bad inputs share one expected column. A discovery row scripts the peer's answers,
 * and the test then compares the outcome and the exact sequence of requested paths. All rows share
 * one peer and one client, so each row works on paths built from its own name. The peer must be
 * running before the rows are built, because its address goes into them.
 */
#include <QtTest>

#include "connectors/OAuthSession.h"
#include "connectors/OAuthTestSupport.h"
#include "support/TestRegistry.h"

using nlohmann::json;

namespace {

// Runs an operation that returns a QString and gives either that text or the error's description
// with a prefix. Only OAuthError is caught, so another kind of exception is not mistaken for an
// expected refusal.
template <typename Operation>
QString textOf(Operation operation) {
    try {
        return operation();
    } catch (const OAuthError& error) { return QStringLiteral("error: ") + error.description(); }
}

// Builds metadata that discovery accepts, with changes laid over it, so a row states only what it
// alters. The issuer and the endpoint base are separate because the issuer has a path of its own
// for each row while the endpoints sit directly under the peer's address.
json serverDocument(const QString& issuer, const QString& base, json changes = json::object()) {
    json document = {{"issuer", issuer.toStdString()},
                     {"authorization_endpoint", (base + QStringLiteral("/authorize")).toStdString()},
                     {"token_endpoint", (base + QStringLiteral("/token")).toStdString()},
                     {"registration_endpoint", (base + QStringLiteral("/register")).toStdString()},
                     {"code_challenge_methods_supported", {"S256"}},
                     {"response_types_supported", {"code"}}};
    // Replaces whole values and does not merge lists: a changed method list takes the place of
    // S256. A null in changes stays in the document as null; it does not remove the key.
    document.update(changes);
    return document;
}

}  // namespace

// Discovery of a connector's authorization server: the endpoint rule, the challenge parser, the
// candidate addresses, and whole discoveries against a scripted HTTPS peer.
class OAuthDiscoveryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PeerProcess> peer;
    // Shared by the discovery rows and kept until the test object goes, while the peer is already
    // ended in cleanupTestCase.
    std::unique_ptr<OAuthClient> client;

private slots:
    // Qt Test runs this before any test function and its data function, which discovery_data
    // depends on for the peer's address and port.
    void initTestCase() {
        peer = std::make_unique<PeerProcess>(QStringLiteral("python3"), QStringLiteral("oauth_https_peer.py"));
        client = keyringClient();
    }
    // Gives up the peer as soon as the last test is done, without waiting for the test object to
    // be destroyed.
    void cleanupTestCase() { peer.reset(); }

    void endpointRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString ok = QStringLiteral("ok");
        // Two kinds of refusal are told apart. A text that breaks both rules counts as invalid:
        // "token" has neither host nor scheme and gets this message, while
        // "//auth.example.com/token" has a host and gets the HTTPS one.
        const QString invalid = QStringLiteral("error: Invalid OAuth endpoint");
        const QString https = QStringLiteral("error: OAuth endpoints must use HTTPS");
        QTest::newRow("plain") << "https://auth.example.com/token" << ok;
        QTest::newRow("port and query") << "https://auth.example.com:8443/token?tenant=a" << ok;
        // The scheme is matched as written, so capitals are refused although URL schemes in
        // general ignore letter case.
        QTest::newRow("scheme in capitals") << "HTTPS://auth.example.com/token" << https;
        // Loopback addresses get no exception from the HTTPS rule.
        QTest::newRow("http on loopback") << "http://127.0.0.1/token" << https;
        QTest::newRow("other scheme") << "ftp://auth.example.com/" << https;
        QTest::newRow("no scheme") << "//auth.example.com/token" << https;
        QTest::newRow("no host") << "https:///token" << invalid;
        QTest::newRow("user") << "https://ann@auth.example.com/" << invalid;
        QTest::newRow("user and password") << "https://ann:pw@auth.example.com/" << invalid;
        QTest::newRow("fragment") << "https://auth.example.com/token#x" << invalid;
        // Malformed text is refused, not repaired: the space is not turned into %20, and the bad
        // escape in the next row is not encoded again.
        QTest::newRow("space") << "https://auth.example.com/a b" << invalid;
        QTest::newRow("bad escape") << "https://auth.example.com/%zz" << invalid;
        QTest::newRow("port not digits") << "https://auth.example.com:x/" << invalid;
        QTest::newRow("relative") << "token" << invalid;
    }
    void endpointRule() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(textOf([&] {
                     // An accepted endpoint must come back exactly as it went in. No row expects
                     // "rewritten", so a normalised address fails the comparison.
                     return OAuthClient::endpoint(text) == text ? QStringLiteral("ok") : QStringLiteral("rewritten");
                 }),
                 expected);
    }

    void challenges_data() {
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QString>("expected");
        // Stands for an absent parameter. It has to differ from the empty string, which is the
        // right result for a parameter given as "".
        const QString none = QStringLiteral("none");
        const QString address = QStringLiteral("https://mcp.example.com/meta");
        QTest::newRow("bearer, quoted") << "Bearer resource_metadata=\"https://mcp.example.com/meta\"" << address;
        QTest::newRow("basic then bearer")
            << "Basic realm=\"api\", Bearer error=\"invalid_token\", resource_metadata=\"https://mcp.example.com/meta\""
            << address;
        // A parameter belongs to the scheme it follows. Here that is Basic, so the address is not
        // taken, unlike in the row above where Bearer comes in between.
        QTest::newRow("after a basic realm only")
            << "Basic realm=\"api\", resource_metadata=\"https://mcp.example.com/meta\"" << none;
        // Both the scheme and the parameter name match in any letter case, and the value may stand
        // without quotes.
        QTest::newRow("any letter case, unquoted")
            << "bEaReR RESOURCE_METADATA=https://mcp.example.com/meta" << address;
        // The comma within the description must not end the parameter; otherwise b" would be read
        // as the start of a new one.
        QTest::newRow("comma inside quotes")
            << "Bearer error_description=\"a, b\", resource_metadata=\"https://mcp.example.com/meta\"" << address;
        // The backslash is removed and the quote kept, so a\"b in the header reads as a"b.
        QTest::newRow("escaped quote") << "Bearer resource_metadata=\"https://mcp.example.com/a\\\"b\""
                                       << "https://mcp.example.com/a\"b";
        QTest::newRow("empty quoted value") << "Bearer resource_metadata=\"\"" << "";
        // A comma directly after the scheme does not end its challenge: the parameter still counts
        // as Bearer's.
        QTest::newRow("bare bearer then parameter")
            << "Bearer, resource_metadata=https://mcp.example.com/meta" << address;
        QTest::newRow("no parameter") << "Bearer realm=\"api\"" << none;
        // Two addresses are an error and neither is preferred, whether they stand in one challenge
        // or, as in the next row, in two.
        QTest::newRow("two in one challenge")
            << "Bearer resource_metadata=\"https://a.example.com/1\", resource_metadata=\"https://a.example.com/2\""
            << "error: Ambiguous OAuth resource metadata challenge";
        QTest::newRow("one in each of two challenges") << "Bearer resource_metadata=\"https://a.example.com/1\", "
                                                          "Bearer resource_metadata=\"https://a.example.com/2\""
                                                       << "error: Ambiguous OAuth resource metadata challenge";
        // Broken quoting fails the whole header even when it is in realm, a parameter whose value
        // is not wanted.
        QTest::newRow("ends inside quotes") << "Bearer realm=\"api" << "error: Malformed OAuth challenge";
        QTest::newRow("ends after an escape") << "Bearer realm=\"api\\" << "error: Malformed OAuth challenge";
        // After the closing quote the value must end; the trailing x is not dropped or joined to
        // the address.
        QTest::newRow("quoted value not closed at its end") << "Bearer resource_metadata=\"https://a.example.com/1\"x"
                                                            << "error: Malformed OAuth challenge";
    }
    void challenges() {
        QFETCH(QString, challenge);
        QFETCH(QString, expected);
        // An empty optional becomes "none", while an empty address stays empty, so the two remain
        // distinct in the comparison.
        QCOMPARE(textOf([&] { return OAuthClient::resourceMetadataURL(challenge).value_or(QStringLiteral("none")); }),
                 expected);
        // No header at all gives no address and no error. It does not depend on the row and is
        // simply repeated with each.
        QCOMPARE(OAuthClient::resourceMetadataURL(std::nullopt), std::nullopt);
    }

    void candidates_data() {
        QTest::addColumn<bool>("issuer");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("expected");
        // The well-known part goes between host and path, and the port is kept but the query
        // dropped: /mcp?x=1 gives …/oauth-protected-resource/mcp, followed by the same address
        // without the path.
        QTest::newRow("resource path /mcp")
            << false << "https://mcp.example.com:8443/mcp?x=1"
            << QStringList{"https://mcp.example.com:8443/.well-known/oauth-protected-resource/mcp",
                           "https://mcp.example.com:8443/.well-known/oauth-protected-resource"};
        // A path of just "/" counts as none. Both forms would name the same place, so a single
        // candidate is left.
        QTest::newRow("resource path /") << false << "https://mcp.example.com/"
                                         << QStringList{"https://mcp.example.com/.well-known/oauth-protected-resource"};
        QTest::newRow("resource without path")
            << false << "https://mcp.example.com"
            << QStringList{"https://mcp.example.com/.well-known/oauth-protected-resource"};
        QTest::newRow("issuer without path")
            << true << "https://auth.example.com"
            << QStringList{"https://auth.example.com/.well-known/oauth-authorization-server",
                           "https://auth.example.com/.well-known/openid-configuration"};
        // An issuer with a path gets a third candidate, with the OpenID part appended to the path
        // instead of inserted before it. The order matters, since discovery tries the candidates
        // from first to last.
        QTest::newRow("issuer path /oauth")
            << true << "https://auth.example.com/oauth"
            << QStringList{"https://auth.example.com/.well-known/oauth-authorization-server/oauth",
                           "https://auth.example.com/.well-known/openid-configuration/oauth",
                           "https://auth.example.com/oauth/.well-known/openid-configuration"};
        // The path is carried over untouched: %20 stays encoded and the closing slash is kept,
        // which gives the double slash in the appended form.
        QTest::newRow("issuer path with a slash")
            << true << "https://auth.example.com/t%20a/"
            << QStringList{"https://auth.example.com/.well-known/oauth-authorization-server/t%20a/",
                           "https://auth.example.com/.well-known/openid-configuration/t%20a/",
                           "https://auth.example.com/t%20a//.well-known/openid-configuration"};
    }
    void candidates() {
        QFETCH(bool, issuer);
        QFETCH(QString, base);
        QFETCH(QStringList, expected);
        // Lists are compared as a whole, so order and number of candidates count as well as their
        // text.
        QCOMPARE(issuer ? OAuthClient::serverCandidates(base) : OAuthClient::resourceCandidates(base), expected);
    }

    void discovery_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QByteArray>("routes");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("expected");
        const QString base = peer->base();
        // Each row has its own resource path /<name>/mcp and issuer path /<name>-as.
        const auto row = [&](const char* name, const QString& challenge,
                             const std::function<json(const QString&, const QString&)>& routes,
                             const QStringList& requested, const QString& expected) {
            const QString resource = base + u'/' + QLatin1String(name) + QStringLiteral("/mcp");
            const QString issuer = base + u'/' + QLatin1String(name) + QStringLiteral("-as");
            QStringList targets;
            for (const QString& target : requested)
                targets.append(QString(target).replace(QStringLiteral("{n}"), QLatin1String(name)));
            json named = json::object();
            // Kept in a named variable because items() refers to the object it is called on;
            // looping over the returned temporary directly would leave the loop with a dead
            // reference.
            const json table = routes(resource, issuer);
            for (const auto& [path, answers] : table.items())
                named[QString::fromStdString(path).replace(QStringLiteral("{n}"), QLatin1String(name)).toStdString()] =
                    answers;
            // The routes travel as JSON text, a type that a test column can hold, and discovery
            // parses them again.
            QTest::newRow(name) << QString::fromLatin1(name)
                                << QString(challenge).replace(QStringLiteral("{base}"), base)
                                << QByteArray::fromStdString(named.dump()) << targets << expected;
        };
        const auto resourceDocument = [](const QString& resource, const QString& issuer) {
            return json{{"resource", resource.toStdString()}, {"authorization_servers", {issuer.toStdString()}}};
        };
        // A route takes a list of answers, so even a single 404 is wrapped in an array.
        const json missing = json::array({json{{"status", 404}}});
        // The two resource addresses and the three issuer addresses, in the order discovery asks
        // for them. They hold only the path, as the peer reports requests that way.
        const QString prm = QStringLiteral("/.well-known/oauth-protected-resource/{n}/mcp");
        const QString root = QStringLiteral("/.well-known/oauth-protected-resource");
        const QString as = QStringLiteral("/.well-known/oauth-authorization-server/{n}-as");
        const QString openid = QStringLiteral("/.well-known/openid-configuration/{n}-as");
        const QString appended = QStringLiteral("/{n}-as/.well-known/openid-configuration");

        // Each 404 moves on to the next candidate, and the last one of each kind succeeds, so all
        // five addresses are requested in order.
        row(
            "fallbacks", {},
            [&](const QString& resource, const QString& issuer) {
                return json{{prm.toStdString(), missing},
                            {root.toStdString(), {jsonAnswer(200, resourceDocument(resource, issuer))}},
                            {as.toStdString(), missing},
                            {openid.toStdString(), missing},
                            {appended.toStdString(), {jsonAnswer(200, serverDocument(issuer, peer->base()))}}};
            },
            {prm, root, as, openid, appended}, "ok");
        // Only a missing document leads to the next candidate. A 500 ends discovery at once, so
        // the root address is never requested although a route is set for it.
        row(
            "server500", {},
            [&](const QString&, const QString&) {
                return json{{prm.toStdString(), {json{{"status", 500}}}}, {root.toStdString(), missing}};
            },
            {prm}, "OAuth server returned HTTP 500");
        // An address from the challenge takes the place of the well-known resource addresses,
        // which do not appear among the requests.
        row(
            "challenged", "Bearer resource_metadata=\"{base}/meta/challenged\"",
            [&](const QString& resource, const QString& issuer) {
                return json{{"/meta/challenged", {jsonAnswer(200, resourceDocument(resource, issuer))}},
                            {as.toStdString(), {jsonAnswer(200, serverDocument(issuer, peer->base()))}}};
            },
            {QStringLiteral("/meta/challenged"), as}, "ok");
        // There is no fallback from a challenged address: its 404 is the final error, where a 404
        // from a well-known address would move on.
        row(
            "challenged404", "Bearer resource_metadata=\"{base}/meta/none\"",
            [&](const QString&, const QString&) { return json{{"/meta/none", missing}}; },
            {QStringLiteral("/meta/none")}, "OAuth server returned HTTP 404");
        // The address is checked before it is used, so the expected list of requests is empty.
        row(
            "challengedhttp", QStringLiteral("Bearer resource_metadata=\"http://127.0.0.1:%1/meta\"").arg(peer->port()),
            [&](const QString&, const QString&) { return json::object(); }, {}, "OAuth endpoints must use HTTPS");
        // The resource in the metadata must equal the requested one exactly; a single added slash
        // already makes it another resource.
        row(
            "trailingslash", {},
            [&](const QString& resource, const QString& issuer) {
                return json{{prm.toStdString(), {jsonAnswer(200, resourceDocument(resource + u'/', issuer))}}};
            },
            {prm}, "OAuth metadata does not identify this MCP resource");
        // The resource matches here, but without an authorization server the metadata is of no use
        // and is refused with the same message.
        row(
            "noservers", {},
            [&](const QString& resource, const QString&) {
                return json{{prm.toStdString(),
                             {jsonAnswer(200, {{"resource", resource.toStdString()},
                                               {"authorization_servers", json::array()}})}}};
            },
            {prm}, "OAuth metadata does not identify this MCP resource");
        // The issuer is judged before its metadata is fetched, so the resource document is the
        // only request.
        row(
            "issuerquery", {},
            [&](const QString& resource, const QString& issuer) {
                return json{{prm.toStdString(),
                             {jsonAnswer(200, resourceDocument(resource, issuer + QStringLiteral("?a=1")))}}};
            },
            {prm}, "Invalid OAuth issuer");
        // The issuer is compared exactly with the one the resource named. A mismatch ends the run;
        // the two remaining candidates are not tried.
        row(
            "issuerslash", {},
            [&](const QString& resource, const QString& issuer) {
                return json{{prm.toStdString(), {jsonAnswer(200, resourceDocument(resource, issuer))}},
                            {as.toStdString(), {jsonAnswer(200, serverDocument(issuer + u'/', peer->base()))}}};
            },
            {prm, as}, "OAuth issuer metadata mismatch");
        // Method names are matched with their letter case, so "s256" does not count as S256.
        row(
            "nopkce", {},
            [&](const QString& resource, const QString& issuer) {
                return json{
                    {prm.toStdString(), {jsonAnswer(200, resourceDocument(resource, issuer))}},
                    {as.toStdString(),
                     {jsonAnswer(200, serverDocument(issuer, peer->base(),
                                                     {{"code_challenge_methods_supported", {"plain", "s256"}}}))}}};
            },
            {prm, as}, "This OAuth server does not advertise PKCE S256");
        // The endpoint rule covers registration too: once the address is given, it must use HTTPS.
        row(
            "httpregistration", {},
            [&](const QString& resource, const QString& issuer) {
                return json{
                    {prm.toStdString(), {jsonAnswer(200, resourceDocument(resource, issuer))}},
                    {as.toStdString(),
                     {jsonAnswer(200, serverDocument(issuer, peer->base(),
                                                     {{"registration_endpoint", "http://127.0.0.1/register"}}))}}};
            },
            {prm, as}, "OAuth endpoints must use HTTPS");
        // A null registration endpoint is treated like an absent one. Discovery succeeds and
        // leaves the field empty, which the test checks by this row's name.
        row(
            "nullregistration", {},
            [&](const QString& resource, const QString& issuer) {
                return json{
                    {prm.toStdString(), {jsonAnswer(200, resourceDocument(resource, issuer))}},
                    {as.toStdString(),
                     {jsonAnswer(200, serverDocument(issuer, peer->base(), {{"registration_endpoint", nullptr}}))}}};
            },
            {prm, as}, "ok");
    }
    void discovery() {
        QFETCH(QString, name);
        QFETCH(QString, challenge);
        QFETCH(QByteArray, routes);
        QFETCH(QStringList, requested);
        QFETCH(QString, expected);
        const json table = json::parse(routes.toStdString());
        // All routes must be in place before discover is called, since the client starts asking
        // for them right away.
        for (const auto& [path, answers] : table.items()) peer->route(QString::fromStdString(path), answers);
        // The peer's record grows across rows, so the number of requests so far marks where this
        // row's own begin.
        const auto before = peer->reports("request").size();
        const QString resource = peer->base() + u'/' + name + QStringLiteral("/mcp");
        const auto outcome =
            awaitOutcome(client->discover(resource, challenge.isEmpty() ? std::nullopt : std::optional(challenge)));
        QCOMPARE(outcomeText(outcome), expected);
        // Compares just the requests made since the mark. This catches extra, missing or reordered
        // requests even when the outcome text is right.
        QCOMPARE(peer->requestedTargets().mid(before), requested);
        // A failed run has no value to look into; its error text was already compared above.
        if (outcome.value) {
            QCOMPARE(outcome.value->resource.resource, resource);
            QCOMPARE(outcome.value->server.issuer, peer->base() + u'/' + name + QStringLiteral("-as"));
            QCOMPARE(outcome.value->server.registrationEndpoint.has_value(), name != QLatin1String("nullregistration"));
        }
    }
};

ORMIVA_TEST_GUILESS_MAIN(OAuthDiscoveryTest)
#include "oauth_discovery_test.moc"
