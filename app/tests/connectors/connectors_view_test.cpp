#include <QtTest>

#include "connectors/ConnectorJson.h"
#include "connectors/ConnectorViewSupport.h"
#include "connectors/ConnectorsViewModel.h"
#include "connectors/OAuthTestSupport.h"
#include "connectors/StoreTestSupport.h"
#include "design/DropdownScope.h"
#include "support/MemoryAgents.h"
#include "support/TestRegistry.h"

// The Connectors page on a real store and the private keyring, driven by clicks and typing: a command
// connector to the everything server, a dead address, a switched-off connector, a sign-in server
// without client registration (the npm OAuth mock) and the MCP SDK's OAuth server, each reaching its
// status through the page's own buttons; the scope menu on the window's dropdown; confirmations.
namespace {

using Kind = ConnectorStore::Status::Kind;

// A missing item reads as "(none)", so a comparison fails with a readable value instead of
// dereferencing null.
QString text(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("(none)"); }

// The shown text items under `root` that read `text`.
QList<QQuickItem*> shownTexts(QQuickItem* root, const QString& text) {
    QList<QQuickItem*> found;
    // A hidden item ends the search for its whole subtree, because isVisible() is also false for
    // children of a hidden parent. Opacity and scroll position play no part in it.
    if (!root->isVisible()) return found;
    // The class is matched by its name because QQuickText is private to Qt Quick.
    if (root->inherits("QQuickText") && root->property("text").toString() == text) found.append(root);
    for (QQuickItem* child : root->childItems()) found += shownTexts(child, text);
    return found;
}

Agent agent(const QString& id, const QString& name) {
    Agent made;
    made.id = id;
    made.name = name;
    return made;
}

// Replaces whatever auth httpConnector set with a default OAuth value. No client ID is given here,
// which is why the "Needs ID" row has to ask for one.
Connector oauthConnector(const QString& name, const QString& url) {
    Connector connector = httpConnector(name, url);
    connector.auth = Connector::OAuth{};
    return connector;
}

}  // namespace

// Qt Test runs the private slots on a single object, so the members outlive a test unless init
// replaces them. A test must not count on connectors added by an earlier one.
class ConnectorsViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;
    // Started once in initTestCase and dropped after the last test. The "Signed out" and "Gamma"
    // connectors take their address from its base().
    std::unique_ptr<PeerProcess> sdk_;
    // Provides the openOAuthURL callback of each store, so a sign-in started by a click hands its
    // URL to this object.
    TestBrowser browser_;
    // The page holds a plain pointer to this, which stays valid because the member outlives the
    // scenes that the tests create.
    MemoryAgents agents_;

    // The store works on "data" inside the scratch directory, so a file placed there beforehand is
    // what it loads; refusedFileShownOnce depends on that. Secrets go to the shared keychain store
    // instead, outside the scratch directory, where a connector's id is part of its token account
    // name.
    std::unique_ptr<ConnectorStore> makeStore() {
        auto store = std::make_unique<ConnectorStore>(
            scratch_->filePath(QStringLiteral("data")), ConnectorStore::defaultApprovalTimeoutNanoseconds,
            KeychainSecretStore::shared(), scratch_->filePath(QStringLiteral("programs")));
        // Has to be set before a test clicks "signIn", since the sign-in needs somewhere to open
        // its URL.
        store->openOAuthURL = browser_.opener();
        return store;
    }
    // The scene keeps using the store it is given, so the caller must keep that store alive for
    // longer. Returns null if loading fails, which is why callers check the scene before anything
    // else.
    std::unique_ptr<ConnectorViewScene> pageScene(ConnectorStore& store) {
        auto scene = std::make_unique<ConnectorViewScene>("ConnectorsView", "store: root.store\n agents: root.agents",
                                                          640, 1500, true);
        if (!scene->load(&store)) return nullptr;
        // The window property is filled after loading, and the page picks it up through its
        // binding to root.agents. The explicit QObject* type lets QML take the value as an object.
        scene->scene.window->setProperty("agents", QVariant::fromValue<QObject*>(&agents_));
        return scene;
    }
    // Item names such as "status" and "test" repeat in the rows, so the search starts at the row's
    // own item, for example "row-Docs". A missing row or item gives null, as value(0) of an empty
    // list is a null pointer.
    static QQuickItem* inRow(ConnectorViewScene& scene, const QString& name, const QString& item) {
        QQuickItem* row = scene.find(QStringLiteral("row-") + name);
        return row ? QmlScene::findItems(row, item).value(0) : nullptr;
    }
    // The scope menu and the write-policy menu open on the same "host" dropdown, so one controller
    // pointer serves for both in turn.
    static DropdownController* menu(ConnectorViewScene& scene) {
        return scene.find<DropdownScope>(QStringLiteral("host"))->controller();
    }

private slots:
    // The ids differ from the names on purpose of the checks: the menu shows "Ann" while the
    // store's scope must hold "A1".
    void initTestCase() {
        sdk_ = std::make_unique<PeerProcess>(QStringLiteral("node"), QStringLiteral("oauth_sdk_peer.mjs"));
        agents_.list = {agent(QStringLiteral("A1"), QStringLiteral("Ann")),
                        agent(QStringLiteral("B2"), QStringLiteral("Bo"))};
    }
    void cleanupTestCase() { sdk_.reset(); }
    // Assigning a new directory deletes the former one with its contents, so each test starts
    // without saved connectors.
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    // Each row reaches its status through the page's buttons: "Connected · n tools" from the peer,
    // "Failed" with its message, "Off", the client-ID line that a typed ID then signs in through,
    // and "Sign in again" after a confirmed sign-out.
    void oneRowPerStatus() {
        // Checked before a process or store is created. The skip ends the whole test, including
        // the rows that don't use the mock.
        if (!QFileInfo::exists(mockServerPackage()))
            QSKIP("npm oauth2-mock-server is not installed in tests/node_modules");
        PeerProcess mock(QStringLiteral("node"), QStringLiteral("oauth_mock_peer.mjs"));
        auto store = makeStore();
        const Connector everything = everythingStdio(QStringLiteral("Everything"));
        // Nothing is expected to listen on port 1 of the local machine, so the connection attempt
        // fails.
        const Connector dead = plainHttp(QStringLiteral("Closed port"), QStringLiteral("http://127.0.0.1:1/mcp"));
        const Connector switched = commandConnector(QStringLiteral("Switched off"));
        const Connector needsID = oauthConnector(QStringLiteral("Needs ID"), mock.base() + QStringLiteral("/mcp"));
        const Connector signedOut = oauthConnector(QStringLiteral("Signed out"), sdk_->base() + QStringLiteral("/mcp"));
        // The order matters: "Switched off" is third and is read back as connectors().at(2) below.
        // The local copies keep the ids by which status and tools are looked up.
        for (const Connector& connector : {everything, dead, switched, needsID, signedOut}) store->add(connector, {});
        auto scene = pageScene(*store);
        QVERIFY(scene);
        // Adding a connector and opening the page doesn't connect it; the row waits for a click.
        QCOMPARE(text(inRow(*scene, "Everything", "status")), QStringLiteral("Disconnected"));

        QVERIFY(scene->click(inRow(*scene, "Everything", "test")));
        // The long limit leaves time for the server process to start and list its tools.
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(everything.id).kind, Kind::connected, 60000);
        // The count is taken from the store, so the test doesn't depend on how many tools the
        // server offers. With 13 tools the label has to read "Connected · 13 tools".
        const qsizetype tools = store->tools().value(everything.id).size();
        QVERIFY(tools > 0);
        QTRY_COMPARE(text(inRow(*scene, "Everything", "status")),
                     QStringLiteral("Connected \u00b7 %1 tools").arg(tools));

        QVERIFY(scene->click(inRow(*scene, "Closed port", "test")));
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(dead.id).kind, Kind::failed, 60000);
        QTRY_COMPARE(text(inRow(*scene, "Closed port", "status")), QStringLiteral("Failed"));
        QQuickItem* failure = inRow(*scene, "Closed port", "failure");
        QVERIFY(failure->isVisible());
        QCOMPARE(text(failure), store->status().value(dead.id).failure);
        // Needed beside the comparison above, which two empty strings would also pass.
        QVERIFY(!text(failure).isEmpty());

        QVERIFY(scene->click(inRow(*scene, "Switched off", "enable")));
        // The click must have reached the store by the time it returns; the label below may follow
        // later.
        QVERIFY(!store->connectors().at(2).enabled);
        QTRY_COMPARE(text(inRow(*scene, "Switched off", "status")), QStringLiteral("Off"));
        // A connector that is off can be neither tested nor refreshed, but it can still be
        // removed.
        QVERIFY(!inRow(*scene, "Switched off", "test")->isEnabled());
        QVERIFY(!inRow(*scene, "Switched off", "refresh")->isEnabled());
        QVERIFY(inRow(*scene, "Switched off", "remove")->isEnabled());

        // The first click puts the question in the row, and the second, on "confirmSignOut",
        // carries it out. The button is offered here although this connector never signed in
        // during the test.
        QVERIFY(scene->click(inRow(*scene, "Signed out", "signOut")));
        QCOMPARE(text(inRow(*scene, "Signed out", "confirmSignOut")), QStringLiteral("Sign out?"));
        QVERIFY(scene->click(inRow(*scene, "Signed out", "confirmSignOut")));
        // Compared without waiting, so the sign-out must set the status within the click. The
        // label is awaited, as it may trail the store.
        QCOMPARE(store->status().value(signedOut.id).kind, Kind::needsSignIn);
        QTRY_COMPARE(text(inRow(*scene, "Signed out", "status")), QStringLiteral("Sign in again"));
        QCOMPARE(text(inRow(*scene, "Signed out", "signIn")), QStringLiteral("Sign in again"));
        QVERIFY(inRow(*scene, "Signed out", "signOut")->isVisible());

        // The mock offers no client registration, so this first attempt ends at needsClientID and
        // brings up the input line.
        QVERIFY(scene->click(inRow(*scene, "Needs ID", "signIn")));
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(needsID.id).kind, Kind::needsClientID, 60000);
        QTRY_VERIFY(inRow(*scene, "Needs ID", "clientIDLine")->isVisible());
        QCOMPARE(text(inRow(*scene, "Needs ID", "status")), QStringLiteral("This server needs a client ID"));
        QVERIFY(!inRow(*scene, "Needs ID", "signIn")->isEnabled());
        // Blanks alone don't count as an ID, so the sign-in button must stay disabled.
        QVERIFY(scene->type(inRow(*scene, "Needs ID", "clientIDInput"), QStringLiteral("   ")));
        QVERIFY(!inRow(*scene, "Needs ID", "signIn")->isEnabled());
        scene->screenshots(QStringLiteral("page-statuses"));

        // These keys go to the window and land in the field that still has focus from the typing
        // above. The field then holds the three blanks, "typed-client" and a trailing blank; the
        // saved ID must come out as "typed-client".
        QmlScene::type(scene->scene.window.get(), QStringLiteral("typed-client "));
        QTRY_VERIFY(inRow(*scene, "Needs ID", "signIn")->isEnabled());
        QVERIFY(scene->click(inRow(*scene, "Needs ID", "signIn")));
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(needsID.id).kind, Kind::connected, 60000);
        QVERIFY(!inRow(*scene, "Needs ID", "clientIDLine")->isVisible());
        // The typed ID must not linger in the hidden field once it has been used.
        QCOMPARE(inRow(*scene, "Needs ID", "clientIDInput")->property("text").toString(), QString());
        // Tokens are kept per connector under "oauth:", the id and ":tokens". Reading them back
        // shows which client ID the sign-in really used, which the page doesn't show.
        const QString account = QStringLiteral("oauth:") + needsID.id + QStringLiteral(":tokens");
        const OAuthClient::Tokens tokens =
            OAuthClient::Tokens::fromJson(ConnectorJson::parse(store->oauth().read(account)->toUtf8()));
        QCOMPARE(tokens.clientID, QStringLiteral("typed-client"));
        // "Everything" and "Needs ID" are still connected here, and the shutdown runs while the
        // scene and the mock still exist.
        store->shutdown();
    }

    // Two agents switched on in the scope menu without it closing both count; the fixed entries keep
    // their ids as the menu takes the rebuilt items; the write-policy menu closes on a choice.
    void scopeAndPolicyMenus() {
        auto store = makeStore();
        const Connector connector = commandConnector(QStringLiteral("Docs"));
        store->add(connector, {});
        auto scene = pageScene(*store);
        QVERIFY(scene);
        QCOMPARE(text(inRow(*scene, "Docs", "status")), QStringLiteral("Disconnected"));

        QVERIFY(scene->click(inRow(*scene, "Docs", "scopeMenu")));
        DropdownController* controller = menu(*scene);
        QVERIFY(controller->isOpen());
        QCOMPARE(controller->headerValue().toString(), QStringLiteral("Available in"));
        // Flattens the menu into one string per entry, such as "Specific agents (checked)", "Ann
        // on" or "-" for a divider. It reads the controller anew on each call, so it also serves
        // after a rebuild and for the policy menu.
        const auto titles = [&] {
            QStringList shown;
            for (const DropdownItem& item : controller->items())
                shown.append(item.divider ? QStringLiteral("-")
                                          : item.title + (item.checked ? QStringLiteral(" (checked)") : QString()) +
                                                (item.toggle ? (item.toggle->isOn ? QStringLiteral(" on")
                                                                                  : QStringLiteral(" off"))
                                                             : QString()));
            return shown;
        };
        QCOMPARE(titles(), (QStringList{"All chats (checked)", "Specific agents", "-", "Ann off", "Bo off"}));
        // Taken before the first toggle and compared after both, when the entries have been
        // rebuilt with new check marks.
        const QStringList fixedIds{controller->items().at(0).id, controller->items().at(1).id};

        QList<QQuickItem*> rows = shownItems(scene->find(QStringLiteral("dropdownMenu")), QStringLiteral("rowButton"));
        // Five entries give four buttons, because the divider has none. Button 2 is therefore Ann,
        // although she is entry 3 in the controller's list.
        QCOMPARE(rows.size(), 4);
        QVERIFY(scene->click(rows.at(2)));
        QVERIFY(controller->isOpen());
        // Switching on one agent moves the scope from all chats to a list with just that agent's
        // id.
        QCOMPARE(store->connectors().first().scope, Connector::Scope(Connector::Agents{{"A1"}}));
        QTRY_COMPARE(titles(), (QStringList{"All chats", "Specific agents (checked)", "-", "Ann on", "Bo off"}));
        // This button was fetched before the first toggle, so the click also relies on the menu
        // keeping its row items while the entries are rebuilt.
        QVERIFY(scene->click(rows.at(3)));
        QVERIFY(controller->isOpen());
        QCOMPARE(store->connectors().first().scope, Connector::Scope(Connector::Agents{{"A1", "B2"}}));
        QTRY_COMPARE(titles(), (QStringList{"All chats", "Specific agents (checked)", "-", "Ann on", "Bo on"}));
        QCOMPARE((QStringList{controller->items().at(0).id, controller->items().at(1).id}), fixedIds);
        scene->screenshots(QStringLiteral("page-scope-menu"));
        scene->key(Qt::Key_Escape);
        QVERIFY(!controller->isOpen());
        QCOMPARE(inRow(*scene, "Docs", "scopeMenu")->property("text").toString(), QStringLiteral("2 agents"));

        QVERIFY(scene->click(inRow(*scene, "Docs", "policyMenu")));
        QCOMPARE(controller->headerValue().toString(), QStringLiteral("Write tools"));
        QCOMPARE(titles(), (QStringList{"Ask each time (checked)", "Allow", "Never"}));
        // The rows must be fetched again, since the dropdown now shows another menu. It has no
        // divider, so button 2 is "Never", stored as deny.
        rows = shownItems(scene->find(QStringLiteral("dropdownMenu")), QStringLiteral("rowButton"));
        QVERIFY(scene->click(rows.at(2)));
        QVERIFY(!controller->isOpen());
        QCOMPARE(store->connectors().first().writePolicy, Connector::WritePolicy::deny);
        QTRY_COMPARE(inRow(*scene, "Docs", "policyMenu")->property("text").toString(), QStringLiteral("Never"));

        // "All chats" drops the agents.
        QVERIFY(scene->click(inRow(*scene, "Docs", "scopeMenu")));
        rows = shownItems(scene->find(QStringLiteral("dropdownMenu")), QStringLiteral("rowButton"));
        QVERIFY(scene->click(rows.at(0)));
        QVERIFY(!controller->isOpen());
        QCOMPARE(store->connectors().first().scope, Connector::Scope(Connector::AllChats{}));
    }

    // One removal confirmation for the whole page moves to the row pressed last, while a sign-out
    // confirmation elsewhere stays; "Add connector" opens and closes the form.
    void confirmations() {
        auto store = makeStore();
        for (const QString& name : {QStringLiteral("Alpha"), QStringLiteral("Beta")})
            store->add(commandConnector(name), {});
        // Gamma uses OAuth because the test needs a row with a sign-out button.
        store->add(oauthConnector(QStringLiteral("Gamma"), sdk_->base() + QStringLiteral("/mcp")), {});
        auto scene = pageScene(*store);
        QVERIFY(scene);

        // Opened first and left open, to show that the removal questions below don't close it.
        QVERIFY(scene->click(inRow(*scene, "Gamma", "signOut")));
        QVERIFY(scene->click(inRow(*scene, "Alpha", "remove")));
        QTRY_VERIFY(inRow(*scene, "Alpha", "confirmRemove")->isVisible());
        QCOMPARE(text(inRow(*scene, "Alpha", "confirmRemove")), QStringLiteral("Remove Alpha?"));
        // Pressing "remove" on Beta takes the question away from Alpha, whose plain button comes
        // back, so two removals can't be pending together.
        QVERIFY(scene->click(inRow(*scene, "Beta", "remove")));
        QTRY_VERIFY(!inRow(*scene, "Alpha", "confirmRemove")->isVisible());
        QVERIFY(inRow(*scene, "Alpha", "remove")->isVisible());
        QVERIFY(inRow(*scene, "Beta", "confirmRemove")->isVisible());
        QVERIFY(inRow(*scene, "Gamma", "confirmSignOut")->isVisible());
        scene->screenshots(QStringLiteral("page-confirmations"));

        QVERIFY(scene->click(inRow(*scene, "Beta", "confirmRemove")));
        QCOMPARE(store->connectors().size(), 2);
        // The store has dropped Beta already; the row's item may leave the scene a little later.
        QTRY_VERIFY(!scene->find(QStringLiteral("row-Beta")));
        QVERIFY(scene->click(inRow(*scene, "Gamma", "cancelSignOut")));
        QVERIFY(inRow(*scene, "Gamma", "signOut")->isVisible());
        // Beta was removed, so the last connector is Gamma. Cancelling must leave its status
        // untouched, whereas a confirmed sign-out would give needsSignIn.
        QCOMPARE(store->status().value(store->connectors().last().id).kind, Kind::disconnected);

        // The same button opens the form and closes it again, and doing so adds no connector.
        QVERIFY(scene->click(QStringLiteral("addConnector")));
        QTRY_VERIFY(scene->find(QStringLiteral("addForm")));
        QVERIFY(scene->click(QStringLiteral("addConnector")));
        QTRY_VERIFY(!scene->find(QStringLiteral("addForm")));
        QCOMPARE(store->connectors().size(), 2);
    }

    // With no connectors the page must still offer its other parts, and the error line must stay
    // hidden.
    void emptyPage() {
        auto store = makeStore();
        auto scene = pageScene(*store);
        QVERIFY(scene);
        auto* page = qobject_cast<ConnectorsViewModel*>(scene->model("page"));
        QCOMPARE(page->rowCount(), 0);
        for (const char* part : {"directory", "cliImport", "addConnector", "activity"})
            QVERIFY2(scene->find(QString::fromLatin1(part))->isVisible(), part);
        QVERIFY(!scene->find(QStringLiteral("storeError"))->isVisible());
    }

    // A store that refused its connectors.json says so once, at the top, with the directory and the
    // add form open below.
    void refusedFileShownOnce() {
        const QString data = scratch_->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        // The file has to be in place before makeStore, because the error is expected as soon as
        // the store exists.
        QFile file(QDir(data).filePath(QLatin1String(ConnectorStore::fileName)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The two names differ in case and in blank against hyphen. encodeList writes them without
        // complaint, and the store must then refuse the pair on loading.
        file.write(Connector::encodeList(
            {commandConnector(QStringLiteral("Same name")), commandConnector(QStringLiteral("same-NAME"))}));
        file.close();
        auto store = makeStore();
        QVERIFY(store->error());
        auto scene = pageScene(*store);
        QVERIFY(scene);
        QVERIFY(scene->click(QStringLiteral("addConnector")));
        QTRY_VERIFY(scene->find(QStringLiteral("addForm")));
        QVERIFY(scene->find(QStringLiteral("directory"))->isVisible());
        // The search starts at the window's content item, so a second copy of the message anywhere
        // on the page would be found. The single hit must be the "storeError" item itself.
        const QList<QQuickItem*> shown = shownTexts(scene->scene.window->contentItem(), *store->error());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first(), scene->find(QStringLiteral("storeError")));
        scene->screenshots(QStringLiteral("page-refused-file"));
    }

    // A connector without an icon of its own draws the server symbol; one with a brand draws that.
    void fallbackIcon() {
        auto store = makeStore();
        store->add(commandConnector(QStringLiteral("Hand made")), {});
        // The address is never contacted, since no button is clicked in this test.
        Connector branded = plainHttp(QStringLiteral("Branded"), QStringLiteral("http://127.0.0.1:1/mcp"));
        branded.icon = QStringLiteral("brand:linear");
        store->add(branded, {});
        auto scene = pageScene(*store);
        QVERIFY(scene);
        for (const char* name : {"Hand made", "Branded"}) {
            QQuickItem* icon = inRow(*scene, name, "icon");
            QVERIFY2(icon && icon->isVisible(), name);
            // A visible item can still be blank; a width above zero shows that the icon has
            // something to draw.
            QVERIFY2(icon->implicitWidth() > 0, name);
        }
        QCOMPARE(inRow(*scene, "Hand made", "icon")->property("name").toString(), QStringLiteral("server.rack"));
        scene->screenshots(QStringLiteral("page-icons"));
    }

    // Calls the label function directly, without store or page. It counts the listed ids as they
    // are: "x", "x" and "gone" give "3 agents", so neither duplicates nor ids without an agent are
    // dropped. An empty list asks for a choice instead of reading "0 agents".
    void scopeLabels() {
        QCOMPARE(ConnectorsViewModel::scopeLabel(Connector::AllChats{}), QStringLiteral("All chats"));
        QCOMPARE(ConnectorsViewModel::scopeLabel(Connector::Agents{}), QStringLiteral("Select agents"));
        QCOMPARE(ConnectorsViewModel::scopeLabel(Connector::Agents{{"x"}}), QStringLiteral("1 agent"));
        QCOMPARE(ConnectorsViewModel::scopeLabel(Connector::Agents{{"x", "x", "gone"}}), QStringLiteral("3 agents"));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source
// file.
ORMIVA_TEST_MAIN(ConnectorsViewTest)
#include "connectors_view_test.moc"
