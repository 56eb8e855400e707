#include <QtTest>

#include "connectors/ConnectorJson.h"
#include "connectors/MCPTestSupport.h"
#include "connectors/OAuthTestSupport.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

#include <QFileInfo>

// OAuth connectors against real peers on 127.0.0.1 over HTTPS: the MCP SDK's authorization router
// (dynamic registration, PKCE S256) in front of the everything server behind the SDK's bearer
// check, with two-minute tokens; and oauth2-mock-server (OpenID discovery, no registration) for a
// client ID the user types. Runs in a private D-Bus session with its own gnome-keyring.
namespace {

using json = nlohmann::json;
using Kind = ConnectorStore::Status::Kind;
using Tools = QList<MCPToolDescriptor>;

int grants(PeerProcess& peer, const char* grant) {
    int count = 0;
    for (const json& token : peer.reports("token")) count += token["grant"] == grant;
    return count;
}

}  // namespace

class ConnectorOAuthTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;
    std::unique_ptr<PeerProcess> sdk_;
    TestBrowser browser_;

    std::unique_ptr<ConnectorStore> makeStore() {
        auto store = std::make_unique<ConnectorStore>(
            scratch_->filePath(QStringLiteral("data")), ConnectorStore::defaultApprovalTimeoutNanoseconds,
            KeychainSecretStore::shared(), scratch_->filePath(QStringLiteral("programs")));
        store->openOAuthURL = browser_.opener();
        return store;
    }
    static Connector oauthConnector(const QString& url) {
        Connector connector = httpConnector(QStringLiteral("Protected"), url);
        connector.auth = Connector::OAuth{};
        return connector;
    }
    static MCPResult<Tools> awaitReady(ConnectorStore& store, const QString& id) {
        return awaitResult<Tools>([&](MCPDone<Tools> done) { store.ready(id, false, false, std::nullopt, done); });
    }
    static QString tokensAccount(const QString& id) {
        return QStringLiteral("oauth:") + id + QStringLiteral(":tokens");
    }
    static std::optional<QByteArray> keyringItem(const QString& account) {
        return SecretTool::lookup(ConnectorStore::secretService(account), account);
    }
    // Rewrites the stored token set and drops the live connection, so the next connect reads it.
    static void storeTokens(ConnectorStore& store, const QString& id,
                            const std::function<void(OAuthClient::Tokens&)>& change) {
        OAuthClient::Tokens tokens =
            OAuthClient::Tokens::fromJson(ConnectorJson::parse(store.oauth().read(tokensAccount(id))->toUtf8()));
        change(tokens);
        store.oauth().write(tokensAccount(id), QString::fromStdString(tokens.toJson().dump()));
    }
    // A connector signed in through the SDK peer.
    QString signedIn(ConnectorStore& store) {
        const Connector connector = oauthConnector(sdk_->base() + QStringLiteral("/mcp"));
        store.add(connector, {});
        awaitDone([&](std::function<void()> done) { store.signIn(connector.id, std::nullopt, done); });
        return connector.id;
    }

private slots:
    void initTestCase() {
        sdk_ = std::make_unique<PeerProcess>(
            QStringLiteral("node"), QStringLiteral("oauth_sdk_peer.mjs"),
            QStringList{QStringLiteral("--everything"), QStringLiteral("--lifetime"), QStringLiteral("120")});
    }
    void cleanupTestCase() { sdk_.reset(); }
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    // A 401 during an interactive connect signs in through the browser; the tokens land in the
    // keyring and the record names them and the issuer.
    void signingInConnects() {
        auto store = makeStore();
        const Connector connector = oauthConnector(sdk_->base() + QStringLiteral("/mcp"));
        store->add(connector, {});
        StatusTrail trail(*store, connector.id);
        const int registered = int(sdk_->reports("register").size());
        awaitDone([&](std::function<void()> done) { store->signIn(connector.id, std::nullopt, done); });

        QVERIFY(store->status().value(connector.id).kind == Kind::connected);
        QCOMPARE(trail.kinds, (QList<Kind>{Kind::needsSignIn, Kind::connecting, Kind::signingIn, Kind::connected}));
        QVERIFY(store->tools().value(connector.id).size() > 5);
        QCOMPARE(sdk_->reports("register").size(), registered + 1);
        const Connector stored = store->connectors().first();
        QCOMPARE(stored.secretRefs.value(QStringLiteral("oauth:tokens")), tokensAccount(connector.id));
        QCOMPARE(stored.secretRefs.value(QStringLiteral("oauth:registration")),
                 OAuthClient::registrationAccount(sdk_->base() + u'/'));
        QCOMPARE(stored.auth, Connector::AuthMode(Connector::OAuth{sdk_->base() + u'/'}));
        const std::optional<QByteArray> item = keyringItem(tokensAccount(connector.id));
        QVERIFY(item);
        const OAuthClient::Tokens tokens = OAuthClient::Tokens::fromJson(ConnectorJson::parse(*item));
        QCOMPARE(tokens.resource, sdk_->base() + QStringLiteral("/mcp"));
        QVERIFY(tokens.refresh && tokens.expiry);
        QVERIFY(keyringItem(stored.secretRefs.value(QStringLiteral("oauth:registration"))));
        // The tokens never show in a text the store gives out.
        QCOMPARE(store->redacted(QStringLiteral("t=") + tokens.access), QStringLiteral("t=[redacted]"));
        store->shutdown();
    }

    // 59 seconds left: refreshed before the request; 61: sent unchanged; a 401 forces one refresh.
    void storedTokensAndRefreshes() {
        auto store = makeStore();
        const QString id = signedIn(*store);
        QCOMPARE(store->status().value(id).kind, Kind::connected);
        const int refreshes = grants(*sdk_, "refresh_token");

        store->disconnect(id);
        storeTokens(*store, id, [](OAuthClient::Tokens& tokens) { tokens.expiry = OAuthClient::now() + 61; });
        const MCPResult<Tools> unchanged = awaitReady(*store, id);
        QVERIFY2(unchanged.ok(), qPrintable(failureText(unchanged)));
        QCOMPARE(grants(*sdk_, "refresh_token"), refreshes);

        store->disconnect(id);
        storeTokens(*store, id, [](OAuthClient::Tokens& tokens) { tokens.expiry = OAuthClient::now() + 59; });
        const QByteArray before = *keyringItem(tokensAccount(id));
        const MCPResult<Tools> refreshed = awaitReady(*store, id);
        QVERIFY2(refreshed.ok(), qPrintable(failureText(refreshed)));
        QCOMPARE(grants(*sdk_, "refresh_token"), refreshes + 1);
        QVERIFY(*keyringItem(tokensAccount(id)) != before);

        store->disconnect(id);
        storeTokens(*store, id, [](OAuthClient::Tokens& tokens) {
            tokens.access = QStringLiteral("refused-by-the-server");
            tokens.expiry.reset();
        });
        const MCPResult<Tools> forced = awaitReady(*store, id);
        QVERIFY2(forced.ok(), qPrintable(failureText(forced)));
        QCOMPARE(grants(*sdk_, "refresh_token"), refreshes + 2);
        QCOMPARE(store->status().value(id).kind, Kind::connected);
        store->shutdown();
    }

    // An address with a percent-escaped path signs in as written: discovery, the authorization's
    // resource and the stored tokens all carry "%20", never a decoded space.
    void percentEscapedAddressSignsIn() {
        PeerProcess peer(QStringLiteral("node"), QStringLiteral("oauth_sdk_peer.mjs"),
                         QStringList{QStringLiteral("--path"), QStringLiteral("/team%20a/mcp")});
        const QString address = peer.base() + QStringLiteral("/team%20a/mcp");
        auto store = makeStore();
        const Connector connector = oauthConnector(address);
        store->add(connector, {});
        awaitDone([&](std::function<void()> done) { store->signIn(connector.id, std::nullopt, done); });

        QCOMPARE(store->status().value(connector.id), ConnectorStore::Status::connected(1));
        QCOMPARE(peer.reports("authorize").first()["resource"], address.toStdString());
        const OAuthClient::Tokens tokens =
            OAuthClient::Tokens::fromJson(ConnectorJson::parse(*keyringItem(tokensAccount(connector.id))));
        QCOMPARE(tokens.resource, address);
        // The stored tokens serve the next connect without another sign-in.
        store->disconnect(connector.id);
        const MCPResult<Tools> again = awaitReady(*store, connector.id);
        QVERIFY2(again.ok(), qPrintable(failureText(again)));
        QCOMPARE(peer.reports("authorize").size(), 1);
        store->shutdown();
    }

    // Tokens belong to their address: after an edit of it, the connect needs a sign-in and asks
    // the token endpoint nothing.
    void changedAddressNeedsSignIn() {
        auto store = makeStore();
        const QString id = signedIn(*store);
        const int tokenRequests = int(sdk_->reports("token").size());
        Connector edited = store->connectors().first();
        edited.transport = Connector::Http{sdk_->base() + QStringLiteral("/other/mcp")};
        store->update(edited);
        QCOMPARE(failureText(awaitReady(*store, id)), QStringLiteral("Sign in again"));
        QCOMPARE(store->status().value(id).kind, Kind::needsSignIn);
        QCOMPARE(sdk_->reports("token").size(), tokenRequests);
        store->shutdown();
    }

    // Signing out deletes the tokens but keeps the shared registration; a chat's listing then
    // fails at once without a request.
    void signOutKeepsTheRegistration() {
        auto store = makeStore();
        const QString id = signedIn(*store);
        const QString registration = store->connectors().first().secretRefs.value(QStringLiteral("oauth:registration"));
        store->signOut(id);
        QCOMPARE(store->status().value(id).kind, Kind::needsSignIn);
        QCOMPARE(keyringItem(tokensAccount(id)), std::nullopt);
        QVERIFY(keyringItem(registration));
        QCOMPARE(store->connectors().first().secretRefs.keys(), QStringList{QStringLiteral("oauth:registration")});
        const int requests = int(sdk_->reports("mcp").size());
        QCOMPARE(awaitListed(*store, std::nullopt, 100), json::array());
        QCOMPARE(failureText(awaitReady(*store, id)), QStringLiteral("Sign in again"));
        QCOMPARE(sdk_->reports("mcp").size(), requests);

        // Signing in again reuses the registration: no new one is made.
        const int registered = int(sdk_->reports("register").size());
        awaitDone([&](std::function<void()> done) { store->signIn(id, std::nullopt, done); });
        QCOMPARE(store->status().value(id).kind, Kind::connected);
        QCOMPARE(sdk_->reports("register").size(), registered);
        store->shutdown();
    }

    // Of two tests in quick succession while a connect is in flight, only the second connects.
    void ofTwoQuickTestsOnlyTheSecondConnects() {
        auto store = makeStore();
        const QString id = signedIn(*store);
        store->disconnect(id);
        store->ready(id, false, false, std::nullopt, [](const MCPResult<Tools>&) {});
        QVERIFY(store->connecting_.contains(id));
        StatusTrail trail(*store, id);
        bool firstDone = false;
        bool secondDone = false;
        store->test(id, false, [&] { firstDone = true; });
        store->test(id, false, [&] { secondDone = true; });
        QVERIFY(QTest::qWaitFor([&] { return firstDone && secondDone; }, 60000));
        QCOMPARE(trail.kinds.count(Kind::connecting), 1);
        QCOMPARE(store->status().value(id).kind, Kind::connected);
        store->shutdown();
    }

    // A server without dynamic registration found through OpenID discovery: without a client ID
    // the connector needs one; with the ID the user typed it signs in.
    void clientIDThroughOpenIDDiscovery() {
        if (!QFileInfo::exists(mockServerPackage()))
            QSKIP("npm oauth2-mock-server is not installed in tests/node_modules");
        PeerProcess mock(QStringLiteral("node"), QStringLiteral("oauth_mock_peer.mjs"));
        auto store = makeStore();
        const Connector connector = oauthConnector(mock.base() + QStringLiteral("/mcp"));
        store->add(connector, {});
        awaitDone([&](std::function<void()> done) { store->signIn(connector.id, std::nullopt, done); });
        QCOMPARE(store->status().value(connector.id).kind, Kind::needsClientID);

        awaitDone(
            [&](std::function<void()> done) { store->signIn(connector.id, QStringLiteral("typed-client"), done); });
        QCOMPARE(store->status().value(connector.id), ConnectorStore::Status::connected(1));
        QCOMPARE(store->connectors().first().auth, Connector::AuthMode(Connector::OAuth{mock.base()}));
        const OAuthClient::Tokens tokens =
            OAuthClient::Tokens::fromJson(ConnectorJson::parse(*keyringItem(tokensAccount(connector.id))));
        QCOMPARE(tokens.clientID, QStringLiteral("typed-client"));
        QVERIFY(mock.requestedTargets().contains(QStringLiteral("/.well-known/openid-configuration")));
        store->shutdown();
    }
};

ORMIVA_TEST_GUILESS_MAIN(ConnectorOAuthTest)

#include "connector_oauth_test.moc"
