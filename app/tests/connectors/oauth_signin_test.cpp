/*
 * Runs complete sign-ins through authorize(): discovery, registration of a client, the browser's
 * visit, and the exchange of the code for tokens. One peer runs a real OAuth router and MCP
 * server, the other a script for answers such as a refused redirect. The client stores a
 * registration for each issuer. The tests against the first peer share one issuer, so they build
 * on what earlier ones stored and depend on the declared order. Tests against the scripted peer
 * take a server name of their own and start without a stored registration, unless they write one.
 */
#include <QtTest>

#include "connectors/MCPHTTPUpstream.h"
#include "connectors/MCPTestSupport.h"
#include "connectors/OAuthTestSupport.h"
#include "connectors/OAuthURL.h"
#include "support/TestRegistry.h"

#include <QTcpServer>

using nlohmann::json;

namespace {

// Gives an empty registration when nothing is stored, so a caller that needs one has to check the
// client ID.
OAuthClient::Registration storedRegistration(OAuthClient& client, const QString& issuer) {
    const std::optional<QString> text = client.read(OAuthClient::registrationAccount(issuer));
    return text ? OAuthClient::Registration::fromJson(json::parse(text->toStdString())) : OAuthClient::Registration{};
}

// Gives -1 for an address that can't be split or that names no port, so checks for a port above 0
// catch both.
int portOf(const QString& address) { return OAuthURL::split(address).value_or(OAuthURL{}).portNumber().value_or(-1); }

// An approving server scripted by hand: the "browser" reads the authorization address and goes
// straight to its redirect with a code and the state.
OAuthClient::OpenURL approveAt(const QString& code, QStringList* authorizations = nullptr) {
    // The returned function outlives this call and may be copied, so it shares ownership of the
    // browser. The authorizations list is a bare pointer that the caller must keep alive until the
    // sign-in has ended.
    auto browser = std::make_shared<TestBrowser>();
    return [browser, code, authorizations](const QUrl& address) {
        const OAuthURL parts = *OAuthURL::split(QString::fromUtf8(address.toEncoded()));
        QString redirect;
        QString state;
        for (const auto& [name, value] : parts.queryItems()) {
            if (name == QLatin1String("redirect_uri")) redirect = value.value_or(QString());
            if (name == QLatin1String("state")) state = value.value_or(QString());
        }
        if (authorizations) authorizations->append(QString::fromUtf8(address.toEncoded()));
        // The code and the state are pasted in without encoding, so callers pass plain codes such
        // as c1.
        return browser->open(QUrl(redirect + QStringLiteral("?code=") + code + QStringLiteral("&state=") + state));
    };
}

}  // namespace

// Interactive sign-ins: against the MCP SDK's OAuth router with an approving provider in front of an
// SDK MCP server that demands its bearer, and against a scripted peer for what the SDK never does.
class OAuthSignInTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PeerProcess> sdk;
    std::unique_ptr<PeerProcess> scripted;
    std::unique_ptr<OAuthClient> client;
    TestBrowser browser;

    QString resource() const { return sdk->base() + QStringLiteral("/mcp"); }
    // The slash at the end belongs to the issuer: it is compared with tokens->issuer and used to
    // find the stored registration.
    QString issuer() const { return sdk->base() + u'/'; }

    // Signs in without a challenge, so discovery has to start from the resource address itself.
    OAuthOutcome<OAuthClient::Tokens> signIn(const std::optional<QString>& clientID = std::nullopt) {
        return awaitOutcome(client->authorize(resource(), std::nullopt, clientID, browser.opener()));
    }

    // A scripted authorization server at base/<name>, whose documents differ by `changes`.
    QString scriptedServer(const QString& name, const json& changes = json::object(), const json& scopes = nullptr) {
        // The well-known part goes between the host and the path. For the name busy, the resource
        // /busy/mcp is described at /.well-known/oauth-protected-resource/busy/mcp, and the issuer
        // /busy-as at /.well-known/oauth-authorization-server/busy-as.
        const QString base = scripted->base();
        const QString resource = base + u'/' + name + QStringLiteral("/mcp");
        const QString issuer = base + u'/' + name + QStringLiteral("-as");
        json metadata = {{"resource", resource.toStdString()}, {"authorization_servers", {issuer.toStdString()}}};
        if (!scopes.is_null()) metadata["scopes_supported"] = scopes;
        scripted->route(QStringLiteral("/.well-known/oauth-protected-resource/") + name + QStringLiteral("/mcp"),
                        jsonAnswer(200, metadata));
        json server = {{"issuer", issuer.toStdString()},
                       {"authorization_endpoint", (issuer + QStringLiteral("/authorize")).toStdString()},
                       {"token_endpoint", (issuer + QStringLiteral("/token")).toStdString()},
                       {"registration_endpoint", (issuer + QStringLiteral("/register")).toStdString()},
                       {"code_challenge_methods_supported", {"S256"}}};
        // A null in the changes removes the member, which is how tests drop the registration
        // endpoint; other values replace or add one.
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null())
                server.erase(key);
            else
                server[key] = value;
        }
        scripted->route(QStringLiteral("/.well-known/oauth-authorization-server/") + name + QStringLiteral("-as"),
                        {jsonAnswer(200, server)});
        // Tokens can be fetched at once, but /register has no answer here: a test that gets as far
        // as registering must script that path itself.
        scripted->route(
            u'/' + name + QStringLiteral("-as/token"),
            {jsonAnswer(200, {{"access_token", "scripted-access"}, {"token_type", "bearer"}, {"expires_in", 60}})});
        return resource;
    }

private slots:
    void initTestCase() {
        sdk = std::make_unique<PeerProcess>(QStringLiteral("node"), QStringLiteral("oauth_sdk_peer.mjs"));
        scripted = std::make_unique<PeerProcess>(QStringLiteral("python3"), QStringLiteral("oauth_https_peer.py"));
        client = keyringClient();
    }
    void cleanupTestCase() {
        sdk.reset();
        scripted.reset();
    }

    void theMCPServersChallengeLeadsToASignIn() {
        MCPHTTPUpstream upstream(QUrl(resource()), {});
        std::optional<OAuthClient::Tokens> tokens;
        QList<std::optional<QByteArray>> challenges;
        // The upstream asks here for its token. Without force it gets the one held, or none at
        // first, which provokes the 401. With force it hands over the challenge of that 401, and
        // the sign-in starts from it.
        upstream.bearer = [&](bool force, std::optional<QByteArray> challenge, MCPDone<std::optional<QString>> done) {
            if (!force) return done(tokens ? std::optional<QString>(tokens->access) : std::nullopt);
            challenges.append(challenge);
            whenFinished(client->authorize(resource(), QString::fromUtf8(challenge.value_or(QByteArray())),
                                           std::nullopt, browser.opener()),
                         this, [&tokens, done](const QFuture<OAuthClient::Tokens>& signedIn) {
                             const auto outcome = outcomeOf(signedIn);
                             // A failed sign-in must still call done, or initialize() would never
                             // get an answer to wait for.
                             if (!outcome.value) return done(MCPClientError::message(outcomeText(outcome)));
                             tokens = outcome.value;
                             done(std::optional<QString>(tokens->access));
                         });
        };
        const auto initialized = awaitResult<std::monostate>([&](auto done) { upstream.initialize(done); });
        QVERIFY2(initialized.ok(), qPrintable(failureText(initialized)));
        QVERIFY(tokens);
        // One 401, whose challenge named the metadata address; the token was used from then on.
        QCOMPARE(challenges.size(), 1);
        QVERIFY(challenges[0] && challenges[0]->contains("resource_metadata="));

        // One registration with the numeric loopback form, an authorization and a PKCE exchange for this resource.
        const QList<json> registered = sdk->reports("register");
        QCOMPARE(registered.size(), 1);
        const QString redirect = QString::fromStdString(registered[0]["redirect_uris"][0]);
        // The port is chosen at run time, so it is read from the address and put back into the
        // expected form; another host or path fails the comparison.
        QCOMPARE(redirect, QStringLiteral("http://127.0.0.1:%1/callback").arg(portOf(redirect)));
        QCOMPARE(QString::fromStdString(registered[0]["token_endpoint_auth_method"]), QStringLiteral("none"));
        const QList<json> authorized = sdk->reports("authorize");
        QCOMPARE(authorized.size(), 1);
        QCOMPARE(QString::fromStdString(authorized[0]["resource"]), resource());
        const QList<json> exchanged = sdk->reports("token");
        QCOMPARE(exchanged.size(), 1);
        QCOMPARE(QString::fromStdString(exchanged[0]["grant"]), QStringLiteral("authorization_code"));
        QCOMPARE(QString::fromStdString(exchanged[0]["resource"]), resource());
        QCOMPARE(QString::fromStdString(exchanged[0]["redirect_uri"]), redirect);
        QVERIFY(!sdk->awaitReports("mcp", 1).isEmpty());
        QVERIFY(browser.lastPage.contains("You can return to Ormiva"));

        QCOMPARE(tokens->issuer, issuer());
        QCOMPARE(tokens->resource, resource());
        QCOMPARE(tokens->tokenEndpoint, sdk->base() + QStringLiteral("/token"));
        QCOMPARE(tokens->registration.redirectUri, redirect);
        // The client ID is held twice, in the tokens and in their registration, and the two have
        // to agree.
        QCOMPARE(tokens->clientID, tokens->registration.clientId);
        QVERIFY(tokens->refresh && tokens->expiry);
        QVERIFY(qAbs(*tokens->expiry - (OAuthClient::now() + 3600)) < 120);
        // What was saved for the issuer equals what the tokens carry, which the next test relies
        // on.
        QCOMPARE(storedRegistration(*client, issuer()), tokens->registration);

        // A second operation over the same upstream shows that the token from the sign-in keeps
        // being accepted.
        const auto listed = awaitResult<QList<MCPToolDescriptor>>([&](auto done) { upstream.listTools(done); });
        QVERIFY2(listed.ok(), qPrintable(failureText(listed)));
        QCOMPARE(listed.value().first().name, QStringLiteral("whoami"));
        upstream.stop();
    }

    void theRegistrationAndItsPortAreReused() {
        // Uses the registration that theMCPServersChallengeLeadsToASignIn stored, and stops here
        // if there is none.
        const OAuthClient::Registration before = storedRegistration(*client, issuer());
        QVERIFY(!before.clientId.isEmpty());
        const auto registrations = sdk->reports("register").size();
        const auto outcome = signIn();
        QCOMPARE(outcomeText(outcome), QStringLiteral("ok"));
        QCOMPARE(sdk->reports("register").size(), registrations);
        // The whole redirect is the same, port included, so the callback server has to listen on
        // the stored port again.
        QCOMPARE(QString::fromStdString(sdk->reports("authorize").last()["redirect_uri"]), *before.redirectUri);
        QCOMPARE(outcome.value->registration, before);
    }

    void aTypedClientIDIsUsedAndSaved() {
        const auto registrations = sdk->reports("register").size();
        // A typed ID wins over the registration already stored for this issuer. It skips the
        // request to register and replaces the saved entry, with a fresh redirect.
        const auto outcome = signIn(QStringLiteral("typed-client"));
        QCOMPARE(outcomeText(outcome), QStringLiteral("ok"));
        QCOMPARE(sdk->reports("register").size(), registrations);
        QCOMPARE(outcome.value->clientID, QStringLiteral("typed-client"));
        const OAuthClient::Registration saved = storedRegistration(*client, issuer());
        QCOMPARE(saved.clientId, QStringLiteral("typed-client"));
        QCOMPARE(saved.tokenEndpointAuthMethod, QStringLiteral("none"));
        QCOMPARE(*saved.redirectUri, QStringLiteral("http://127.0.0.1:%1/callback").arg(portOf(*saved.redirectUri)));
        QVERIFY(portOf(*saved.redirectUri) > 0);
    }

    void aBusyStoredPortIsRegisteredAnew() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        OAuthClient::Registration blocked = storedRegistration(*client, issuer());
        // Points the stored redirect at a port that the holder occupies for the whole test. The
        // callback server can't start there, so the client registers again with another port,
        // which accounts for the one extra registration.
        blocked.redirectUri = QStringLiteral("http://127.0.0.1:%1/callback").arg(holder.serverPort());
        client->write(OAuthClient::registrationAccount(issuer()), QString::fromStdString(blocked.toJson().dump()));
        const auto registrations = sdk->reports("register").size();
        const auto outcome = signIn();
        QCOMPARE(outcomeText(outcome), QStringLiteral("ok"));
        QCOMPARE(sdk->reports("register").size(), registrations + 1);
        const int port = portOf(*storedRegistration(*client, issuer()).redirectUri);
        // The first half rules out the -1 of portOf(), the second that the occupied port was kept.
        QVERIFY(port > 0 && port != holder.serverPort());
        QCOMPARE(portOf(*outcome.value->registration.redirectUri), port);
    }

    void aBusyPortFailsWithoutDynamicRegistration() {
        // Without a registration endpoint a new port can't be registered, so the bind error
        // reaches the caller instead of leading to another attempt.
        const QString resource = scriptedServer(QStringLiteral("busy"), {{"registration_endpoint", nullptr}});
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        const QString issuer = scripted->base() + QStringLiteral("/busy-as");
        client->write(OAuthClient::registrationAccount(issuer),
                      QStringLiteral("{\"client_id\":\"c\",\"redirect_uri\":\"http://127.0.0.1:%1/callback\"}")
                          .arg(holder.serverPort()));
        QCOMPARE(outcomeText(awaitOutcome(
                     client->authorize(resource, std::nullopt, std::nullopt, approveAt(QStringLiteral("x"))))),
                 QStringLiteral("Could not bind the OAuth callback port"));
    }

    void aServerWithoutRegistrationNeedsAClientID() {
        const QString resource = scriptedServer(QStringLiteral("noreg"), {{"registration_endpoint", nullptr}});
        bool opened = false;
        // Two more requests are expected below: the description of the resource and that of its
        // authorization server.
        const auto before = scripted->reports("request").size();
        // The client ID is present but empty, and counts as not given. The sign-in ends before the
        // browser function runs, so its empty future is never awaited.
        const auto outcome = awaitOutcome(client->authorize(resource, std::nullopt, QString(), [&](const QUrl&) {
            opened = true;
            return QFuture<void>();
        }));
        QCOMPARE(outcomeText(outcome), QStringLiteral("This server needs a client ID"));
        QVERIFY(!opened);
        // Discovery only: nothing registered, nothing stored.
        QCOMPARE(scripted->reports("request").size(), before + 2);
        QCOMPARE(client->read(OAuthClient::registrationAccount(scripted->base() + QStringLiteral("/noreg-as"))),
                 std::nullopt);
    }

    void theNumericRedirectRefusedOnce() {
        const QString resource = scriptedServer(QStringLiteral("named"));
        const json refused = jsonAnswer(400, {{"error", "invalid_redirect_uri"}});
        // The answers are used in order: the first attempt to register is refused, the second
        // accepted.
        scripted->route(QStringLiteral("/named-as/register"),
                        {refused, jsonAnswer(201, {{"client_id", "named-client"}})});
        const auto before = scripted->reports("request").size();
        QStringList authorizations;
        const auto outcome = awaitOutcome(
            client->authorize(resource, std::nullopt, std::nullopt, approveAt(QStringLiteral("c1"), &authorizations)));
        QCOMPARE(outcomeText(outcome), QStringLiteral("ok"));
        QStringList redirects;
        QString exchange;
        // Skips the reports of earlier tests. The body of a registration is JSON, that of the
        // token request a form, so they are read in different ways.
        for (const json& request : scripted->reports("request").mid(before)) {
            const QString target = QString::fromStdString(request["target"]);
            if (target == QLatin1String("/named-as/register"))
                redirects.append(QString::fromStdString(json::parse(std::string(request["body"]))["redirect_uris"][0]));
            if (target == QLatin1String("/named-as/token")) exchange = QString::fromStdString(request["body"]);
        }
        QCOMPARE(redirects.size(), 2);
        const int port = portOf(redirects[0]);
        QCOMPARE(redirects[0], QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
        QCOMPARE(redirects[1], QStringLiteral("http://localhost:%1/callback").arg(port));
        // arg() replaces the lowest numbered marker, here %1, and leaves %2F and %3A alone
        // although they look like markers as well. A second arg() on this text would damage the
        // encoding.
        QVERIFY(authorizations.first().contains(
            QStringLiteral("redirect_uri=http%3A%2F%2Flocalhost%3A%1%2Fcallback").arg(port)));
        QVERIFY(exchange.contains(QStringLiteral("&redirect_uri=http%3A%2F%2Flocalhost%3A%1%2Fcallback&").arg(port)));
        QVERIFY(exchange.startsWith(QLatin1String("client_id=named-client&code=c1&code_verifier=")));
        QCOMPARE(outcome.value->registration.redirectUri, redirects[1]);
        QCOMPARE(storedRegistration(*client, scripted->base() + QStringLiteral("/named-as")).redirectUri, redirects[1]);

        const QString twice = scriptedServer(QStringLiteral("twice"));
        // The single refusal answers both attempts. After localhost is refused too, the server's
        // error goes to the caller instead of a third try.
        scripted->route(QStringLiteral("/twice-as/register"), {refused});
        QCOMPARE(outcomeText(awaitOutcome(
                     client->authorize(twice, std::nullopt, std::nullopt, approveAt(QStringLiteral("c2"))))),
                 QStringLiteral("OAuth server returned HTTP 400 invalid_redirect_uri"));
    }

    void theAuthorizationAddress() {
        // The endpoint brings a query of its own, which has to survive when the sign-in adds its
        // items.
        const QString endpoint = scripted->base() + QStringLiteral("/query-as/authorize?audience=x&Scope=y");
        const QString resource =
            scriptedServer(QStringLiteral("query"), {{"authorization_endpoint", endpoint.toStdString()}},
                           json::array({"read", "write"}));
        // The space in the ID shows whether values are encoded in the address and come back whole.
        scripted->route(QStringLiteral("/query-as/register"), jsonAnswer(201, {{"client_id", "query client"}}));
        QStringList authorizations;
        QCOMPARE(outcomeText(awaitOutcome(client->authorize(resource, std::nullopt, std::nullopt,
                                                            approveAt(QStringLiteral("c3"), &authorizations)))),
                 QStringLiteral("ok"));
        const OAuthURL address = *OAuthURL::split(authorizations.first());
        QStringList names;
        QHash<QString, QString> values;
        for (const auto& [name, value] : address.queryItems()) {
            names.append(name);
            values.insert(name, value.value_or(QString()));
        }
        // The endpoint's own items first (a Scope in other letters is not ours), the scopes last.
        QCOMPARE(names.mid(0, 2), (QStringList{QStringLiteral("audience"), QStringLiteral("Scope")}));
        QCOMPARE(names.last(), QStringLiteral("scope"));
        QCOMPARE(values.value(QStringLiteral("scope")), QStringLiteral("read write"));
        // Looks at the address as sent, since the decoded items can't tell %20 from another way to
        // write a space.
        QVERIFY(authorizations.first().endsWith(QLatin1String("&scope=read%20write")));
        QCOMPARE(values.value(QStringLiteral("client_id")), QStringLiteral("query client"));
        QCOMPARE(values.value(QStringLiteral("resource")), resource);
        QCOMPARE(values.value(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // A SHA-256 digest of 32 bytes takes 43 characters of base64url without padding, as an
        // S256 challenge requires.
        QCOMPARE(values.value(QStringLiteral("code_challenge")).size(), 43);
        QCOMPARE(values.value(QStringLiteral("response_type")), QStringLiteral("code"));

        const QString ambiguous =
            scriptedServer(QStringLiteral("ambiguous"),
                           {{"authorization_endpoint",
                             (scripted->base() + QStringLiteral("/ambiguous-as/authorize?state=1")).toStdString()}});
        // Registration succeeds, so it can't be what fails. The endpoint already has a state item,
        // and adding the sign-in's own would give two, so the sign-in is refused.
        scripted->route(QStringLiteral("/ambiguous-as/register"), jsonAnswer(201, {{"client_id", "c"}}));
        QCOMPARE(outcomeText(awaitOutcome(
                     client->authorize(ambiguous, std::nullopt, std::nullopt, approveAt(QStringLiteral("c4"))))),
                 QStringLiteral("Ambiguous OAuth authorization endpoint"));
    }

    void theSignInTimesOut() {
        const quint64 timeout = client->authorizationTimeoutNanoseconds;
        // Five seconds, given in nanoseconds. The browser function reports success but never
        // visits the redirect, so the sign-in can end by the timeout alone.
        client->authorizationTimeoutNanoseconds = 5'000'000'000;
        bool opened = false;
        const auto outcome =
            awaitOutcome(client->authorize(resource(), std::nullopt, std::nullopt, [&opened](const QUrl&) {
                opened = true;
                QPromise<void> shown;
                shown.start();
                shown.finish();
                return shown.future();
            }));
        // Restored before the checks, because a failed QCOMPARE returns from the function at once
        // and would leave the short timeout on the shared client.
        client->authorizationTimeoutNanoseconds = timeout;
        QCOMPARE(outcomeText(outcome), QStringLiteral("Sign-in timed out"));
        QVERIFY(opened);
        // The saved registration stays, and its port no longer answers.
        const OAuthClient::Registration saved = storedRegistration(*client, issuer());
        QVERIFY(saved.redirectUri);
        // A connection that fails shows that the callback server was shut down with the timed out
        // sign-in, although its address stays in the stored registration.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(portOf(*saved.redirectUri)));
        QVERIFY(!late.waitForConnected(30000));
    }
};

ORMIVA_TEST_GUILESS_MAIN(OAuthSignInTest)
#include "oauth_signin_test.moc"
