/*
 * Clicks and types through the connector directory view and compares the outcome in three places:
 * the view's items, the ConnectorStore and the keyring. Two local servers start once and serve all
 * the tests, while each test gets a new temporary directory, store and scene. The order matters:
 * init sets the directory that makeStore reads, and directoryScene swaps the model's entries for
 * local ones before anything is clicked. Connecting runs on after a click, so tests wait for a
 * settled status before they judge it, and they end with the store's shutdown.
 */
#include <QtTest>

#include "connectors/ConnectorCatalog.h"
#include "connectors/ConnectorDirectoryModel.h"
#include "connectors/ConnectorViewSupport.h"
#include "connectors/OAuthTestSupport.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

// The directory of ready-made connectors driven by clicks, typing and arrow keys, its entries
// pointed at peers on 127.0.0.1: the everything server over HTTP for a token entry and the MCP
// SDK's OAuth server for a sign-in entry. Runs in a private D-Bus session with its own keyring.
namespace {

using namespace ConnectorCatalog;
using Kind = ConnectorStore::Status::Kind;

// Copies the catalogue's entry and changes only the address, so names, token prefixes and sign-in
// kinds under test are the real ones. An unknown id ends the process through qFatal, which is why
// nothing is returned after the loop.
Entry localEntry(const QString& id, const QString& url) {
    for (Entry entry : ConnectorCatalog::entries())
        if (entry.id == id) {
            // A Builtin transport has no address to replace, so url is ignored for such an entry.
            if (!std::holds_alternative<Connector::Builtin>(entry.transport)) entry.transport = Connector::Http{url};
            return entry;
        }
    qFatal("no catalogue entry %s", qPrintable(id));
}

// A missing item reads as "(none)", so a QCOMPARE fails with a readable text instead of
// dereferencing null.
QString text(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("(none)"); }

}  // namespace

class ConnectorDirectoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;
    // Both servers live from initTestCase to cleanupTestCase, so what they remember carries over
    // from one test to the next.
    std::unique_ptr<PeerProcess> sdk_;
    std::unique_ptr<EverythingHttpServer> everything_;
    // Belongs to the fixture and so outlives the stores that hold its opener.
    TestBrowser browser_;

    // Needs scratch_ to be set. The files are new for each test, but the secret store is the
    // shared one.
    std::unique_ptr<ConnectorStore> makeStore() {
        auto store = std::make_unique<ConnectorStore>(
            scratch_->filePath(QStringLiteral("data")), ConnectorStore::defaultApprovalTimeoutNanoseconds,
            KeychainSecretStore::shared(), scratch_->filePath(QStringLiteral("programs")));
        store->openOAuthURL = browser_.opener();
        return store;
    }
    // GitHub at the everything server, Sentry at the OAuth server, the docs entry at a dead address,
    // Linear at a plain-HTTP address that OAuth refuses, and the mail entry.
    QList<Entry> localEntries() const {
        // The order is part of the tests: arrowKeysSkipAddedCards takes the first entry as GitHub
        // and expects the others in this sequence.
        return {localEntry(QStringLiteral("github"), everything_->url()),
                localEntry(QStringLiteral("sentry"), sdk_->base() + QStringLiteral("/mcp")),
                localEntry(QStringLiteral("cloudflare-docs"), QStringLiteral("http://127.0.0.1:1/docs")),
                localEntry(QStringLiteral("linear"), QStringLiteral("http://127.0.0.1:1/linear")),
                localEntry(QStringLiteral("gmail"), QString())};
    }
    // Gives null when the view fails to load, so callers check the result first. The model is
    // looked up in the loaded scene, hence the entries are replaced after load.
    std::unique_ptr<ConnectorViewScene> directoryScene(ConnectorStore& store) {
        auto scene = std::make_unique<ConnectorViewScene>("ConnectorDirectory", "store: root.store", 560, 900);
        if (!scene->load(&store)) return nullptr;
        directory(*scene)->setEntries(localEntries());
        return scene;
    }
    static ConnectorDirectoryModel* directory(ConnectorViewScene& scene) {
        return qobject_cast<ConnectorDirectoryModel*>(scene.model("directory"));
    }
    // Looks the button up anew on each call, so tests keep no pointer to it while the cards
    // change.
    static QQuickItem* button(ConnectorViewScene& scene, const QString& entryId) {
        return scene.find(QStringLiteral("main-") + entryId);
    }
    // Settled does not mean connected: a failure or a needed sign-in ends the wait too, so a
    // caller that expects a connection compares the kind afterwards. The wait lasts at most 60
    // seconds.
    static void awaitSettled(ConnectorStore& store, const QString& id) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                const Kind kind = store.status().value(id).kind;
                return kind != Kind::disconnected && kind != Kind::connecting && kind != Kind::signingIn;
            },
            60000));
    }

private slots:
    void initTestCase() {
        sdk_ = std::make_unique<PeerProcess>(QStringLiteral("node"), QStringLiteral("oauth_sdk_peer.mjs"),
                                             QStringList{QStringLiteral("--everything")});
        everything_ = std::make_unique<EverythingHttpServer>();
    }
    void cleanupTestCase() {
        sdk_.reset();
        everything_.reset();
    }
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    // A token entry is added from its form (Return adds); "Use a token instead" opens the same form
    // for a sign-in entry, and "Add" on another card moves the one form there.
    void tokensFromTheCards() {
        // Declared before the scene, which was loaded with a pointer to the store and so has to be
        // destroyed first.
        auto store = makeStore();
        auto scene = directoryScene(*store);
        QVERIFY(scene);
        QCOMPARE(text(scene->find(QStringLiteral("authLine"))), QStringLiteral("Needs: personal access token"));
        QVERIFY(scene->click(button(*scene, QStringLiteral("github"))));
        QQuickItem* token = scene->find(QStringLiteral("catalogTokenInput"));
        // The focus matters below: the token is typed into the window, not into a given item, and
        // reaches whichever field has the focus.
        QVERIFY(token && token->hasActiveFocus());
        QCOMPARE(text(scene->find(QStringLiteral("catalogNameInput"))), QStringLiteral("GitHub"));
        QCOMPARE(token->property("echoMode").toInt(), passwordEcho);
        scene->screenshots(QStringLiteral("directory-token-form"));
        // The outer spaces must go and the entry's prefix must be added: "  ghp-secret-1 " ends up
        // in the keyring as "Bearer ghp-secret-1".
        QmlScene::type(scene->scene.window.get(), QStringLiteral("  ghp-secret-1 "));
        scene->key(Qt::Key_Return);

        // The record exists as soon as the key press returns; only the card and the form are
        // polled further down.
        QCOMPARE(store->connectors().size(), 1);
        const Connector github = store->connectors().first();
        QCOMPARE(github.source, std::optional<Connector::Source>(Connector::Catalog{QStringLiteral("github")}));
        // The record maps the header's name to a keyring account, and the secret is then read from
        // the keyring under that account.
        const QString account = github.secretRefs.value(QStringLiteral("Authorization"));
        QCOMPARE(SecretTool::lookup(ConnectorStore::secretService(account), account),
                 QByteArray("Bearer ghp-secret-1"));
        QTRY_COMPARE(text(button(*scene, QStringLiteral("github"))), QStringLiteral("Added"));
        QVERIFY(!button(*scene, QStringLiteral("github"))->isEnabled());
        QTRY_VERIFY(!scene->find(QStringLiteral("catalogForm")));
        awaitSettled(*store, github.id);
        QCOMPARE(store->status().value(github.id).kind, Kind::connected);

        QVERIFY(scene->click(QStringLiteral("tokenInstead-sentry")));
        QCOMPARE(text(scene->find(QStringLiteral("catalogNameInput"))), QStringLiteral("Sentry"));
        QCOMPARE(scene->find(QStringLiteral("catalogToken"))->property("label").toString(),
                 QStringLiteral("User auth token"));
        // No token has been typed yet, so adding is not possible.
        QVERIFY(!scene->find(QStringLiteral("catalogAdd"))->isEnabled());
        // The docs entry's "Add" moves the form there: its own name, no token field, "Add" enabled.
        QVERIFY(scene->click(button(*scene, QStringLiteral("cloudflare-docs"))));
        QCOMPARE(directory(*scene)->selected(), QStringLiteral("cloudflare-docs"));
        QCOMPARE(QmlScene::findItems(scene->view(), QStringLiteral("catalogForm")).size(), 1);
        QCOMPARE(text(scene->find(QStringLiteral("catalogNameInput"))), QStringLiteral("Cloudflare docs"));
        // The token field still exists for an entry that needs none, so its visibility is checked
        // and not its presence.
        QVERIFY(!scene->find(QStringLiteral("catalogToken"))->isVisible());
        QVERIFY(scene->click(QStringLiteral("catalogCancel")));
        QVERIFY(directory(*scene)->selected().isEmpty());

        QVERIFY(scene->click(QStringLiteral("tokenInstead-sentry")));
        QVERIFY(scene->type(scene->find(QStringLiteral("catalogToken")), QStringLiteral("sntry-2")));
        QVERIFY(scene->click(QStringLiteral("catalogAdd")));
        QCOMPARE(store->connectors().size(), 2);
        const Connector sentry = store->connectors().last();
        // Adding by token turns a sign-in entry into one that authenticates by header, not by
        // OAuth.
        QCOMPARE(sentry.auth, Connector::AuthMode(Connector::HeadersAuth{}));
        const QString sentryAccount = sentry.secretRefs.value(QStringLiteral("Authorization"));
        // The prefix comes from the entry: "Sentry-Bearer" here, where GitHub has "Bearer".
        QCOMPARE(SecretTool::lookup(ConnectorStore::secretService(sentryAccount), sentryAccount),
                 QByteArray("Sentry-Bearer sntry-2"));
        QTRY_VERIFY(!scene->find(QStringLiteral("tokenInstead-sentry"))->isVisible());
        // Only the end of the connect is awaited; the kind it ends with is not compared.
        awaitSettled(*store, sentry.id);
        store->shutdown();
    }

    // "Connect" adds a sign-in entry in one step and signs in through the browser; a failed
    // connect's text stays while other cards are used and goes with the next success.
    void connectSignsIn() {
        auto store = makeStore();
        auto scene = directoryScene(*store);
        QVERIFY(scene);
        QVERIFY(scene->click(button(*scene, QStringLiteral("linear"))));
        QQuickItem* error = scene->find(QStringLiteral("directoryError"));
        QVERIFY(error->isVisible());
        QCOMPARE(text(error), QStringLiteral("OAuth requires an HTTPS connector without custom headers"));
        // The refusal comes before anything is stored, so no half-made connector is left behind.
        QVERIFY(store->connectors().isEmpty());
        QVERIFY(scene->click(QStringLiteral("tokenInstead-sentry")));
        QVERIFY(scene->click(QStringLiteral("catalogCancel")));
        QVERIFY(error->isVisible());
        scene->screenshots(QStringLiteral("directory-failed-connect"));

        QVERIFY(scene->click(button(*scene, QStringLiteral("sentry"))));
        // The error goes as soon as the connector is added, before the sign-in has ended.
        QVERIFY(!error->isVisible());
        QCOMPARE(store->connectors().size(), 1);
        const Connector sentry = store->connectors().first();
        // This copy is taken before the sign-in has finished, so it equals an OAuth value without
        // further data.
        QCOMPARE(sentry.auth, Connector::AuthMode(Connector::OAuth{}));
        QTRY_COMPARE(text(button(*scene, QStringLiteral("sentry"))), QStringLiteral("Added"));
        awaitSettled(*store, sentry.id);
        QCOMPARE(store->status().value(sentry.id).kind, Kind::connected);
        // The connector is read from the store again, because the copy above predates the tokens.
        QVERIFY(store->connectors().first().secretRefs.contains(QStringLiteral("oauth:tokens")));
        store->shutdown();
    }

    // Up and down move between the enabled main buttons, skipping added cards and stopping at the
    // ends; the mail entry's "Connect" stays enabled.
    void arrowKeysSkipAddedCards() {
        auto store = makeStore();
        auto scene = directoryScene(*store);
        QVERIFY(scene);
        // Adds the connector directly to the store and not through the form, so the card has to
        // follow the store's change.
        const auto [record, headers] = localEntries().first().configuration(QStringLiteral("GitHub"), "t", false);
        store->add(record, headers);
        QTRY_COMPARE(text(button(*scene, QStringLiteral("github"))), QStringLiteral("Added"));
        QCOMPARE(text(button(*scene, QStringLiteral("gmail"))), QStringLiteral("Connect"));
        QCOMPARE(directory(*scene)->candidates(), (QStringList{"sentry", "cloudflare-docs", "linear", "gmail"}));

        // Starts on the last button, where Down has nowhere to go and must leave the focus in
        // place.
        button(*scene, QStringLiteral("gmail"))->forceActiveFocus(Qt::TabFocusReason);
        scene->key(Qt::Key_Down);
        QVERIFY(button(*scene, QStringLiteral("gmail"))->hasActiveFocus());
        // One Up per element: from gmail to linear, cloudflare-docs and sentry. The fourth press
        // stays on sentry, because the GitHub card above it is already added.
        const QStringList upwards{"linear", "cloudflare-docs", "sentry", "sentry"};
        for (const QString& expected : upwards) {
            scene->key(Qt::Key_Up);
            QVERIFY2(button(*scene, expected)->hasActiveFocus(), qPrintable(expected));
        }
        scene->screenshots(QStringLiteral("directory"));
        store->shutdown();
    }
};

ORMIVA_TEST_MAIN(ConnectorDirectoryTest)
#include "connector_directory_test.moc"
