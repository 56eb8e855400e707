/*
 * Checks ConnectorStore from opening connectors.json to quitting: which connectors it accepts,
 * what goes to the file and what to the keyring, and what is undone when a step fails. Test
 * functions get a scratch directory of their own but share the keyring, so their connectors need
 * ids that do not repeat. Where a case has to show that something reached the disk, it opens a
 * second store on the same directory. Waiting approvals, live clients and running tasks are put
 * straight into the store's members, and stored secrets are mostly looked up through SecretTool,
 * past the store being tested.
 */
#include <QtTest>

#include "connectors/ConnectorJson.h"
#include "connectors/ConnectorStore.h"
#include "connectors/ConnectorTestSupport.h"
#include "connectors/MCPUpstream.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

// Runs in a private D-Bus session with its own gnome-keyring (tests/support/private-keyring.sh).
namespace {

using Headers = ConnectorStore::Headers;

// A file that cannot be opened gives a marker and not an empty array, so that a comparison can
// tell a missing file from an empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// A case that plants a file before the first save finds no data folder yet, so the parent folders
// are made first. The QFile closes when it goes out of scope, which puts the bytes on disk before
// a store is opened on them.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Only the permission bits are kept, as the mode also holds the file type. A path that cannot be
// examined gives -1, which no real mode equals.
int modeOf(const QString& path) {
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// Looks under the account's current service only, so a value that still sits under the legacy name
// counts as absent here.
std::optional<QByteArray> storedSecret(const QString& account) {
    return SecretTool::lookup(ConnectorStore::secretService(account), account);
}

// A live client that only notes that it was stopped.
class StoppedClient : public MCPUpstream {
public:
    // The callbacks are dropped without being called, so a request made of this client would never
    // finish. It serves only for tests about stopping.
    void initialize(MCPDone<std::monostate>) override {}
    void listTools(MCPDone<QList<MCPToolDescriptor>>) override {}
    void callTool(const QString&, const nlohmann::json&, MCPDone<nlohmann::json>) override {}
    void stop() override { *stopped = true; }
    // Shared, so that a test can copy the pointer and still read the flag after the store has
    // dropped the client and perhaps deleted it.
    std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
};

}  // namespace

class ConnectorStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;
    // The working keyring that makeStore() falls back on. Cases that need a write or a removal to
    // fail pass in a FailingKeyring.
    std::shared_ptr<SecretStore> keyring_ = KeychainSecretStore::shared();

    QString dataDir() const { return scratch_->filePath(QStringLiteral("data/Ormiva")); }
    QString file() const { return dataDir() + QStringLiteral("/connectors.json"); }
    // Each call opens another store on the same data folder and, unless told otherwise, the same
    // keyring, so a second call shows what the first store really saved. A null keyring selects
    // the default one.
    std::unique_ptr<ConnectorStore> makeStore(std::shared_ptr<SecretStore> keyring = nullptr) {
        return std::make_unique<ConnectorStore>(dataDir(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                                keyring ? keyring : keyring_,
                                                scratch_->filePath(QStringLiteral("programs")));
    }

    // A store opened on what it cannot use: it starts empty and blocked, and an add is refused before
    // any secret reaches the keyring.
    void checkOpensBlockedAndRefusesAnAdd() {
        auto store = makeStore();
        QVERIFY(store->connectors().isEmpty());
        QCOMPARE(store->error(), std::optional<QString>(QString::fromLatin1(ConnectorStore::readFailure)));
        QVERIFY(store->persistenceBlocked());
        // The add brings a header so that there is a secret which could reach the keyring. If the
        // store wrote secrets before noticing that it is blocked, the lookup of id:x-key below
        // would find v.
        const Connector added = httpConnector(QStringLiteral("New"));
        QCOMPARE(failureOf([&] { store->add(added, {{QStringLiteral("X-Key"), QStringLiteral("v")}}); }),
                 QStringLiteral("Connector configuration could not be loaded"));
        // The add fails with a message of its own, while error() must go on naming the reason why
        // the store was blocked.
        QCOMPARE(store->error(), std::optional<QString>(QString::fromLatin1(ConnectorStore::readFailure)));
        QCOMPARE(storedSecret(added.id + QStringLiteral(":x-key")), std::nullopt);
    }

    // A call of the connector waiting for approval; the decision it gets lands in `decided`.
    static void wait(ConnectorStore& store, const Connector& connector, const QString& laneId, QList<QString>& decided,
                     std::shared_ptr<ConnectorTask> timeout = std::make_shared<ConnectorTask>()) {
        // One approval is entered in three places under the same id: the waiting list, its timeout
        // and its decision callback. An entry without a callback counts as already decided, as
        // cancelDeniesOnlyThatChat() shows.
        ConnectorApproval approval{freshId(), laneId, connector, QStringLiteral("write"), nlohmann::json::object()};
        store.pending_.append(approval);
        store.timeouts_.insert(approval.id, std::move(timeout));
        // The callback holds a reference to the caller's list, so that list must still exist
        // whenever a decision is delivered. Only a successful result of false is noted as denied;
        // an error or a granted call becomes other, which makes a comparison with denied fail.
        store.decisions_.insert(approval.id, [&decided, laneId](MCPResult<bool> allowed) {
            decided.append(laneId +
                           (allowed.ok() && !allowed.value() ? QStringLiteral(" denied") : QStringLiteral(" other")));
        });
    }

    static QStringList waitingLanes(const ConnectorStore& store) {
        QStringList lanes;
        for (const ConnectorApproval& approval : store.pending()) lanes.append(approval.laneId);
        return lanes;
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts with an empty directory. Assigning the new directory deletes the one before.
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    void firstRunStartsEmptyAndFirstAddWritesTheFile() {
        auto store = makeStore();
        QVERIFY(store->connectors().isEmpty());
        // A missing file is an ordinary first run: no error and no block, unlike a file that is
        // there but cannot be used.
        QVERIFY(!store->error());
        QVERIFY(!store->persistenceBlocked());
        const Connector docs = httpConnector(QStringLiteral("Docs"));
        store->add(docs, {});
        QCOMPARE(store->connectors(), QList<Connector>{docs});
        QCOMPARE(Connector::decodeList(contents(file())), QList<Connector>{docs});
        // The list is saved as JSON on one line, without even a final line break.
        QVERIFY(!contents(file()).contains('\n'));
        // Only the owner may read the list or enter its folder. The comparison is exact, so a mode
        // that merely follows the usual umask, such as 0644, fails.
        QCOMPARE(modeOf(file()), 0600);
        QCOMPARE(modeOf(dataDir()), 0700);
        QCOMPARE(makeStore()->connectors(), QList<Connector>{docs});
    }

    void unusableFileBlocksSaving_data() {
        QTest::addColumn<QByteArray>("bytes");
        const auto list = [](std::initializer_list<Connector> connectors) { return Connector::encodeList(connectors); };
        Connector first = httpConnector(QStringLiteral("My Server"));
        // The names differ and only the id repeats, so this row can be refused for nothing but the
        // id.
        Connector sameId = httpConnector(QStringLiteral("Other"));
        sameId.id = first.id;
        QTest::newRow("not JSON") << QByteArray("[{\"id\":");
        QTest::newRow("not an array") << QByteArray("{}");
        // Valid JSON and an array, but the record has only an id and a name, with no transport to
        // connect by.
        QTest::newRow("a bad record") << QByteArray(R"([{"id":"C","name":"n"}])");
        QTest::newRow("duplicate ids") << list({first, sameId});
        // My Server and my-server differ as text but come down to the same slug, and two
        // connectors may not share one.
        QTest::newRow("duplicate slugs") << list({first, httpConnector(QStringLiteral("my-server"))});
        // The name is a single dash, U+2014. It holds no letter or number, so nothing is left to
        // make a slug from.
        QTest::newRow("empty slug") << list({httpConnector(QStringLiteral("\u2014"))});
    }

    void unusableFileBlocksSaving() {
        QFETCH(QByteArray, bytes);
        writeFile(file(), bytes);
        checkOpensBlockedAndRefusesAnAdd();
        // The file must stay as it was, byte for byte. Saving the store's empty list over it would
        // destroy records that could still be repaired by hand.
        QCOMPARE(contents(file()), bytes);
    }

    // The tests run as root, whom file modes never stop from reading: a folder in the file's place
    // is what cannot be read here.
    void unreadableFileBlocksSaving() {
        // The path of connectors.json is used as a folder here; writeFile() creates it as the
        // parent of kept.txt.
        const QString inside = QDir(file()).filePath(QStringLiteral("kept.txt"));
        writeFile(inside, "kept");
        checkOpensBlockedAndRefusesAnAdd();
        // The refused add may neither remove the folder nor put a file in its place, and what lies
        // inside has to survive as well.
        QVERIFY(QFileInfo(file()).isDir());
        QCOMPARE(QDir(file()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("kept.txt")});
        QCOMPARE(contents(inside), QByteArray("kept"));
    }

    // Only the first failure is reported, so rows with two mistakes pin the order of the checks:
    // name, then command or address, then secret references, then OAuth, then header names and
    // values, then plain HTTP. Moving a check changes which message the user sees and fails one of
    // these rows.
    void addChecksInOrder_data() {
        QTest::addColumn<Connector>("connector");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("failure");
        const QString name = QStringLiteral("Use a unique connector name with letters or numbers");
        const QString command = QStringLiteral("Enter a connector command");
        const QString address =
            QStringLiteral("Enter an HTTP or HTTPS URL without credentials, query or fragment. Put tokens in headers.");
        const QString references = QStringLiteral("New connectors cannot reuse secret references");
        const QString oauth = QStringLiteral("OAuth requires an HTTPS connector without custom headers");
        const QString headers =
            QStringLiteral("Enter unique valid header names and nonempty values; transport headers are reserved");
        const QString plain = QStringLiteral("Use HTTPS to send header secrets to a server on another computer");
        const QString environment = QStringLiteral("Enter valid environment names and values without null characters");
        const auto http = [](const char* url) { return httpConnector(QStringLiteral("New"), QString::fromUtf8(url)); };
        const auto withRefs = [](Connector connector) {
            connector.secretRefs = {{QStringLiteral("X-Key"), QStringLiteral("other:x-key")}};
            return connector;
        };
        const auto signedIn = [](Connector connector) {
            connector.auth = Connector::OAuth{};
            return connector;
        };
        // The tested header always travels with a valid X-Fine. addChecksInOrder() looks for
        // id:x-fine afterwards, so a store that saved the good header before judging the other one
        // would be caught.
        const auto header = [](const char* name, const char* value) {
            return Headers{{QStringLiteral("X-Fine"), QStringLiteral("v")},
                           {QString::fromUtf8(name), QString::fromUtf8(value)}};
        };
        const auto row = [](const char* rowName, const Connector& connector, const Headers& given,
                            const QString& failure) { QTest::newRow(rowName) << connector << given << failure; };
        // The command is nothing but white space, which counts as no command although the string
        // is not empty.
        Connector blankCommand = commandConnector(QStringLiteral("New"));
        std::get<Connector::Stdio>(blankCommand.transport).command = QStringLiteral(" \n\t");
        // Both the name and the command are wrong here, and the name has to be the one reported.
        Connector punctuationAndBlank = blankCommand;
        punctuationAndBlank.name = QStringLiteral("!!");
        // addChecksInOrder() stores a connector named My Server first; my server has the same slug
        // and so collides with it.
        row("same slug as a stored one", httpConnector(QStringLiteral("my server")), {}, name);
        row("punctuation only, before the command", punctuationAndBlank, {}, name);
        row("blank command", blankCommand, {}, command);
        row("query", http("https://mcp.example.com/mcp?key=1"), {}, address);
        row("fragment", http("https://mcp.example.com/mcp#x"), {}, address);
        // A user name without a password already counts as credentials in the address.
        row("user", http("https://ann@mcp.example.com/mcp"), {}, address);
        row("password", http("https://ann:pw@mcp.example.com/mcp"), {}, address);
        row("ftp", http("ftp://mcp.example.com/mcp"), {}, address);
        // With three slashes the URL has the right scheme but an empty host, so checking the
        // scheme alone would let it through.
        row("no host", http("https:///mcp"), {}, address);
        row("no address", http("not a url"), {}, address);
        row("address before references", withRefs(http("ftp://x")), {}, address);
        row("references", withRefs(http("https://mcp.example.com")), {}, references);
        // This row breaks two rules, bringing references and using OAuth over http, and the
        // references message has to win.
        row("references before OAuth", signedIn(withRefs(http("http://mcp.example.com"))), {}, references);
        row("OAuth over http", signedIn(http("http://mcp.example.com")), {}, oauth);
        row("OAuth with a header", signedIn(http("https://mcp.example.com")), header("X-Key", "v"), oauth);
        // Host would be refused as a reserved header too, but OAuth allows no custom header of any
        // name, and that is checked first.
        row("OAuth with a bad header", signedIn(http("https://mcp.example.com")), header("Host", "v"), oauth);
        // A command has no address, so it can never meet the demand for HTTPS.
        row("OAuth command", signedIn(commandConnector(QStringLiteral("New"))), {}, oauth);
        using HeaderRow = std::tuple<const char*, const char*, const char*>;
        // Reserved names are matched without regard to case, as HOST and transfer-encoding show.
        // The other rows break the rules for a name or a value. Line feed and carriage return
        // matter because they end a header line in HTTP, so the rest of such a value would be read
        // as a new line.
        const HeaderRow badHeaders[] = {{"Content-Type", "Content-Type", "v"},
                                        {"HOST", "HOST", "v"},
                                        {"Mcp-Session-Id", "Mcp-Session-Id", "v"},
                                        {"transfer-encoding", "transfer-encoding", "v"},
                                        {"space in name", "X Key", "v"},
                                        {"colon in name", "X:Key", "v"},
                                        {"empty name", "", "v"},
                                        {"empty value", "X-Key", ""},
                                        {"line feed", "X-Key", "a\nb"},
                                        {"carriage return", "X-Key", "a\rb"},
                                        {"non-ASCII name", "X-K\u00E9y", "v"}};
        for (const auto& [rowName, headerName, value] : badHeaders)
            row(rowName, http("https://mcp.example.com"), header(headerName, value), headers);
        // Header names ignore case, and the keyring account is made from the name in lower case.
        // X-Key and x-key would therefore both be stored as id:x-key, and one value would
        // overwrite the other.
        row("same name in two cases", http("https://mcp.example.com"),
            {{QStringLiteral("X-Key"), QStringLiteral("a")}, {QStringLiteral("x-key"), QStringLiteral("b")}}, headers);
        // Sending any header to this address would be refused for lack of HTTPS; the reserved name
        // is judged before that.
        row("bad header before plain http", http("http://mcp.example.com"), header("Host", "v"), headers);
        row("header secret over plain http", http("http://mcp.example.com:8080/mcp"), header("X-Key", "v"), plain);
        // An environment name may not begin with a digit, as here, nor contain a dash, as in the
        // next row.
        row("bad environment name",
            commandConnector(QStringLiteral("New"), {{QStringLiteral("1TOKEN"), QStringLiteral("v")}}), {},
            environment);
        row("dash in environment name",
            commandConnector(QStringLiteral("New"), {{QStringLiteral("MY-TOKEN"), QStringLiteral("v")}}), {},
            environment);
        // Programs receive their environment as NUL-terminated strings, so a NUL inside a value
        // would cut it short.
        row("NUL in environment value",
            commandConnector(QStringLiteral("New"), {{QStringLiteral("TOKEN"), QStringLiteral("a") + QChar(u'\0')}}),
            {}, environment);
    }

    void addChecksInOrder() {
        QFETCH(Connector, connector);
        QFETCH(Headers, headers);
        QFETCH(QString, failure);
        auto store = makeStore();
        // This connector gives the row with the same slug something to collide with, and the file
        // some content that a refused add must leave unchanged.
        store->add(httpConnector(QStringLiteral("My Server")), {});
        const QByteArray saved = contents(file());
        QCOMPARE(failureOf([&] { store->add(connector, headers); }), failure);
        QCOMPARE(store->connectors().size(), 1);
        QCOMPARE(contents(file()), saved);
        QCOMPARE(storedSecret(connector.id + QStringLiteral(":x-fine")), std::nullopt);
    }

    // The other side of the plain HTTP rule: header secrets may go unencrypted only to this
    // computer, whether it is named by IPv4 address, by localhost or by IPv6 loopback. Another
    // host over http is accepted as long as there are no headers to protect.
    void addAccepts_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withHeaders");
        QTest::newRow("https with headers") << "https://mcp.example.com/mcp" << true;
        QTest::newRow("plain http to this computer") << "http://127.0.0.1:8080/mcp" << true;
        QTest::newRow("plain http to localhost") << "http://localhost:8080/mcp" << true;
        QTest::newRow("plain http to IPv6 loopback") << "http://[::1]:8080/mcp" << true;
        QTest::newRow("plain http without headers") << "http://mcp.example.com/mcp" << false;
    }

    void addAccepts() {
        QFETCH(QString, url);
        QFETCH(bool, withHeaders);
        auto store = makeStore();
        const Connector connector = httpConnector(QStringLiteral("Docs"), url);
        store->add(connector, withHeaders ? Headers{{QStringLiteral("X-Key"), QStringLiteral("v")}} : Headers{});
        QCOMPARE(store->connectors().size(), 1);
    }

    void sameIdIsRefused() {
        auto store = makeStore();
        const Connector docs = httpConnector(QStringLiteral("Docs"));
        store->add(docs, {});
        Connector again = docs;
        // The new name gives another slug, so the name check passes and only the repeated id can
        // refuse the add.
        again.name = QStringLiteral("Docs two");
        QCOMPARE(failureOf([&] { store->add(again, {}); }), QStringLiteral("This connector is already added"));
        QCOMPARE(makeStore()->connectors(), QList<Connector>{docs});
    }

    // Header and environment values go to the keyring under the connector's accounts, never to the file.
    void secretsGoToTheKeyring() {
        auto store = makeStore();
        const Connector http = httpConnector(QStringLiteral("Issues"));
        store->add(http, {{QStringLiteral("X-Api-Key"), QStringLiteral("k-header-1")},
                          {QStringLiteral("Authorization"), QStringLiteral("Bearer k-header-2")}});
        const Connector command =
            commandConnector(QStringLiteral("Files"), {{QStringLiteral("TOKEN"), QStringLiteral("k-env-3")}});
        store->add(command, {});

        const Connector storedHttp = store->connectors().at(0);
        // The map keeps the header name as it was given, while the account uses it in lower case:
        // X-Api-Key refers to id:x-api-key.
        QCOMPARE(
            storedHttp.secretRefs,
            (QMap<QString, QString>{{QStringLiteral("X-Api-Key"), http.id + QStringLiteral(":x-api-key")},
                                    {QStringLiteral("Authorization"), http.id + QStringLiteral(":authorization")}}));
        QCOMPARE(storedSecret(http.id + QStringLiteral(":x-api-key")), std::optional<QByteArray>("k-header-1"));
        // The service is spelled out here and not taken from secretService(). A change in the
        // naming, which would cut users off from items already stored, therefore fails the test.
        QCOMPARE(SecretTool::lookup(QStringLiteral("app.ormiva.connector.") + http.id,
                                    http.id + QStringLiteral(":authorization")),
                 std::optional<QByteArray>("Bearer k-header-2"));
        const Connector storedCommand = store->connectors().at(1);
        // The prefix env: keeps variables apart from headers in the one map. The variable name
        // keeps its case in the account, because TOKEN and token are two different variables.
        QCOMPARE(storedCommand.secretRefs,
                 (QMap<QString, QString>{{QStringLiteral("env:TOKEN"), command.id + QStringLiteral(":env:TOKEN")}}));
        // The values are taken out of the transport once they are in the keyring; left there, they
        // would be written to connectors.json with the rest of the record.
        QVERIFY(std::get<Connector::Stdio>(storedCommand.transport).env.isEmpty());
        QCOMPARE(SecretTool::lookup(QStringLiteral("app.ormiva.connector.") + command.id,
                                    command.id + QStringLiteral(":env:TOKEN")),
                 std::optional<QByteArray>("k-env-3"));
        // All three secret values contain k-, so this one search covers them all.
        QVERIFY(!contents(file()).contains("k-"));
        QCOMPARE(makeStore()->connectors(), store->connectors());
    }

    void failedKeyringWriteUndoesTheAdd() {
        const Connector http = httpConnector(QStringLiteral("Issues"));
        // Only the write of the third header fails. The first two are in the keyring by then and
        // have to be taken out again, which the two lookups below check.
        auto store = makeStore(std::make_shared<FailingKeyring>(QSet<QString>{http.id + QStringLiteral(":third")}));
        const Headers headers{{QStringLiteral("First"), QStringLiteral("1")},
                              {QStringLiteral("Second"), QStringLiteral("2")},
                              {QStringLiteral("Third"), QStringLiteral("3")}};
        QCOMPARE(failureOf([&] { store->add(http, headers); }),
                 QStringLiteral("Could not save connector secret in the system keyring"));
        QVERIFY(store->connectors().isEmpty());
        // Secrets are stored before the list is saved, so a failure among them must leave no file
        // at all.
        QCOMPARE(contents(file()), QByteArray("<absent>"));
        QCOMPARE(storedSecret(http.id + QStringLiteral(":first")), std::nullopt);
        QCOMPARE(storedSecret(http.id + QStringLiteral(":second")), std::nullopt);

        const Connector command =
            commandConnector(QStringLiteral("Files"), {{QStringLiteral("TOKEN"), QStringLiteral("t")}});
        auto environmentFails =
            makeStore(std::make_shared<FailingKeyring>(QSet<QString>{command.id + QStringLiteral(":env:TOKEN")}));
        // Undoing has to cover both kinds of secret: when TOKEN cannot be written, the header
        // value given in the same add must not stay behind either.
        QCOMPARE(failureOf([&] { environmentFails->add(command, {{QStringLiteral("X-Key"), QStringLiteral("h")}}); }),
                 QStringLiteral("Could not save connector secret in the system keyring"));
        QCOMPARE(storedSecret(command.id + QStringLiteral(":x-key")), std::nullopt);
    }

    void failedSaveUndoesTheSecrets() {
        // The store has to be opened before the folder is made. Opened afterwards, it would start
        // blocked and refuse the add without ever trying to save.
        auto store = makeStore();
        QVERIFY(QDir().mkpath(file()));  // a folder where the file should be: the save cannot replace it
        const Connector http = httpConnector(QStringLiteral("Issues"));
        QCOMPARE(failureOf([&] { store->add(http, {{QStringLiteral("X-Key"), QStringLiteral("v")}}); }),
                 QStringLiteral("Could not save connectors.json"));
        QCOMPARE(store->error(), std::optional<QString>(QStringLiteral("Could not save connectors.json")));
        QVERIFY(store->connectors().isEmpty());
        // The secret was already stored when the save failed. With no record left to refer to it,
        // nothing could ever remove it later, so the add has to do that itself.
        QCOMPARE(storedSecret(http.id + QStringLiteral(":x-key")), std::nullopt);
    }

    void updateKeepsSecretsAndSignInMode() {
        auto store = makeStore();
        const Connector http = httpConnector(QStringLiteral("Issues"));
        store->add(http, {{QStringLiteral("X-Key"), QStringLiteral("v")}});
        const QByteArray saved = contents(file());
        Connector unknown = http;
        // An update for an id the store does not know is ignored: it must not add a connector, and
        // the file stays as it was.
        unknown.id = freshId();
        store->update(unknown);
        QCOMPARE(contents(file()), saved);

        Connector edited = store->connectors().first();
        edited.name = QStringLiteral("Issue tracker");
        edited.writePolicy = Connector::WritePolicy::allow;
        // References and sign-in mode in an edit are ignored and the stored ones kept. Taking over
        // X-Other would point this connector at an account that is not its own, and NoAuth would
        // drop the mode that goes with the stored X-Key.
        edited.secretRefs = {{QStringLiteral("X-Other"), QStringLiteral("someone:x-other")}};
        edited.auth = Connector::NoAuth{};
        store->update(edited);
        const Connector stored = store->connectors().first();
        QCOMPARE(stored.name, QStringLiteral("Issue tracker"));
        QCOMPARE(stored.writePolicy, Connector::WritePolicy::allow);
        QCOMPARE(stored.secretRefs,
                 (QMap<QString, QString>{{QStringLiteral("X-Key"), http.id + QStringLiteral(":x-key")}}));
        QCOMPARE(stored.auth, Connector::AuthMode(Connector::HeadersAuth{}));
        QCOMPARE(makeStore()->connectors(), store->connectors());
        QVERIFY(!store->error());
        // Only a changed transport or a disabled connector needs the live client to go.
        QVERIFY(!store->status().contains(http.id));
    }

    void updateChecksLikeAdd_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("failure");
        QTest::newRow("another connector's slug")
            << "other-one" << "https://mcp.example.com" << "Use a unique connector name with letters or numbers";
        QTest::newRow("no letters") << "..." << "https://mcp.example.com"
                                    << "Use a unique connector name with letters or numbers";
        QTest::newRow("address with a query")
            << "Issues" << "https://mcp.example.com/?q=1"
            << "Enter an HTTP or HTTPS URL without credentials, query or fragment. Put tokens in headers.";
        QTest::newRow("header secret over plain http")
            << "Issues" << "http://mcp.example.com"
            << "Use HTTPS to send header secrets to a server on another computer";
    }

    void updateChecksLikeAdd() {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, failure);
        auto store = makeStore();
        store->add(httpConnector(QStringLiteral("Other One")), {});
        // The header given here is what makes the plain HTTP row fail. The edit itself brings no
        // header values, so the check has to count the references already stored with the record.
        store->add(httpConnector(QStringLiteral("Issues")), {{QStringLiteral("X-Key"), QStringLiteral("v")}});
        const QByteArray saved = contents(file());
        Connector edited = store->connectors().at(1);
        edited.name = name;
        edited.transport = Connector::Http{url};
        // Where add() throws, update() returns normally and leaves the reason in error(); a caller
        // that does not look there will not notice the refusal.
        store->update(edited);
        QCOMPARE(store->error(), std::optional<QString>(failure));
        QCOMPARE(contents(file()), saved);
    }

    void updateMovesEnvironmentIntoTheKeyring() {
        auto store = makeStore();
        const Connector command =
            commandConnector(QStringLiteral("Files"), {{QStringLiteral("TOKEN"), QStringLiteral("old")}});
        store->add(command, {});
        Connector edited = store->connectors().first();
        // An edit carries environment values as plain text in the transport. TOKEN replaces a
        // secret that exists and EXTRA is new, so both ways of storing are covered, and the
        // transport must come back empty.
        std::get<Connector::Stdio>(edited.transport).env = {{QStringLiteral("TOKEN"), QStringLiteral("new-value")},
                                                            {QStringLiteral("EXTRA"), QStringLiteral("extra-value")}};
        store->update(edited);
        QVERIFY(!store->error());
        const Connector stored = store->connectors().first();
        QVERIFY(std::get<Connector::Stdio>(stored.transport).env.isEmpty());
        QCOMPARE(stored.secretRefs,
                 (QMap<QString, QString>{{QStringLiteral("env:TOKEN"), command.id + QStringLiteral(":env:TOKEN")},
                                         {QStringLiteral("env:EXTRA"), command.id + QStringLiteral(":env:EXTRA")}}));
        QCOMPARE(storedSecret(command.id + QStringLiteral(":env:TOKEN")), std::optional<QByteArray>("new-value"));
        QCOMPARE(storedSecret(command.id + QStringLiteral(":env:EXTRA")), std::optional<QByteArray>("extra-value"));
        // Both new secrets contain the word value, so one search shows that neither reached the
        // file.
        QVERIFY(!contents(file()).contains("value"));
        // Changed environment values are a changed transport: the next connect must start afresh.
        QCOMPARE(store->status().value(command.id),
                 ConnectorStore::Status::of(ConnectorStore::Status::Kind::disconnected));

        // A refused edit puts back what it wrote before the refusal: new values go, replaced ones return.
        std::get<Connector::Stdio>(edited.transport).env = {{QStringLiteral("A_TOKEN"), QStringLiteral("a")},
                                                            {QStringLiteral("TOKEN"), QStringLiteral("newer")},
                                                            {QStringLiteral("Z-BAD"), QStringLiteral("x")}};
        // Z-BAD is refused for its dash. A_TOKEN had no value before and must be gone afterwards,
        // while TOKEN has to go from newer back to new-value. The stored record must not change
        // either.
        store->update(edited);
        QCOMPARE(store->error(), std::optional<QString>(QStringLiteral(
                                     "Enter valid environment names and values without null characters")));
        QCOMPARE(storedSecret(command.id + QStringLiteral(":env:A_TOKEN")), std::nullopt);
        QCOMPARE(storedSecret(command.id + QStringLiteral(":env:TOKEN")), std::optional<QByteArray>("new-value"));
        QCOMPARE(store->connectors().first(), stored);
    }

    void updateDisconnectsAndDeniesWaitingCalls() {
        auto store = makeStore();
        store->add(httpConnector(QStringLiteral("Issues")), {});
        store->add(httpConnector(QStringLiteral("Docs")), {});
        const Connector issues = store->connectors().at(0);
        const Connector docs = store->connectors().at(1);
        QList<QString> decided;
        // One call waits for each connector, so the test can see that an edit denies the calls of
        // the edited connector and leaves the other one waiting.
        wait(*store, issues, QStringLiteral("L1"), decided);
        wait(*store, docs, QStringLiteral("L2"), decided);
        auto* client = new StoppedClient;
        // With the store as its parent, the client is deleted together with the store at the
        // latest, whether or not it was stopped.
        client->setParent(store.get());
        const std::shared_ptr<bool> stopped = client->stopped;
        store->clients_.insert(issues.id, client);

        Connector renamed = issues;
        renamed.name = QStringLiteral("Issue tracker");
        // A new name is enough to deny the waiting call, whose approval holds a copy of the
        // connector as it was. The transport is the same, so the live client keeps running.
        store->update(renamed);
        QCOMPARE(decided, QList<QString>{QStringLiteral("L1 denied")});
        QCOMPARE(waitingLanes(*store), QStringList{QStringLiteral("L2")});
        QVERIFY(!*stopped);

        Connector moved = store->connectors().at(0);
        // A new address makes the live client useless, since it talks to the old one. It has to be
        // stopped and also dropped from clients_, or the next call would find it there.
        moved.transport = Connector::Http{QStringLiteral("https://elsewhere.example.com/mcp")};
        store->update(moved);
        QVERIFY(*stopped);
        QVERIFY(!store->clients_.contains(issues.id));
        QCOMPARE(store->status().value(issues.id),
                 ConnectorStore::Status::of(ConnectorStore::Status::Kind::disconnected));

        Connector disabled = docs;
        // Disabling changes no transport, and Docs has no live client, yet its waiting call is
        // denied and its status becomes disconnected.
        disabled.enabled = false;
        store->update(disabled);
        QCOMPARE(decided, (QList<QString>{QStringLiteral("L1 denied"), QStringLiteral("L2 denied")}));
        QCOMPARE(store->status().value(docs.id),
                 ConnectorStore::Status::of(ConnectorStore::Status::Kind::disconnected));
    }

    void removeDeletesSecretsButKeepsTheRegistration() {
        const QString id = freshId();
        const QString registration = QStringLiteral("oauth:issuer:") + freshId();
        // One reference of each kind: header, environment, OAuth tokens and OAuth registration.
        // The first three accounts contain the connector's id. The registration is named after an
        // issuer instead, so other connectors may refer to it, and removing this one must leave it
        // in place.
        const QMap<QString, QString> refs{
            {QStringLiteral("X-Key"), id + QStringLiteral(":x-key")},
            {QStringLiteral("env:TOKEN"), id + QStringLiteral(":env:TOKEN")},
            {QStringLiteral("oauth:tokens"), QStringLiteral("oauth:") + id + QStringLiteral(":tokens")},
            {QStringLiteral("oauth:registration"), registration}};
        // Looping over a QMap gives its values, which here are the accounts and not the header
        // names.
        for (const QString& account : refs)
            ConnectorStore::setSecret(*keyring_, QStringLiteral("secret of ") + account, account);
        Connector connector = httpConnector(QStringLiteral("Issues"));
        connector.id = id;
        connector.secretRefs = refs;
        const Connector other = httpConnector(QStringLiteral("Docs"));
        // The record is written straight to the file because add() refuses a connector that brings
        // its own secret references.
        writeFile(file(), Connector::encodeList({connector, other}));
        auto store = makeStore();
        QList<QString> decided;
        wait(*store, connector, QStringLiteral("L1"), decided);

        Connector given = other;
        given.id = id;  // only the id counts: the stored record's references are the ones removed
        store->remove(given);
        QCOMPARE(store->connectors(), QList<Connector>{other});
        QCOMPARE(Connector::decodeList(contents(file())), QList<Connector>{other});
        QCOMPARE(storedSecret(id + QStringLiteral(":x-key")), std::nullopt);
        QCOMPARE(storedSecret(id + QStringLiteral(":env:TOKEN")), std::nullopt);
        QCOMPARE(storedSecret(QStringLiteral("oauth:") + id + QStringLiteral(":tokens")), std::nullopt);
        QCOMPARE(storedSecret(registration), std::optional<QByteArray>("secret of " + registration.toUtf8()));
        // A removed connector can no longer run the call that was waiting for it, so the call is
        // denied at once and not left to its timeout.
        QCOMPARE(decided, QList<QString>{QStringLiteral("L1 denied")});
        QCOMPARE(store->status().value(id), ConnectorStore::Status::of(ConnectorStore::Status::Kind::disconnected));
        QVERIFY(!store->error());
    }

    // The list is saved first: a failed save keeps the record and its secrets together.
    void removeThatCannotSaveKeepsEverything() {
        const Connector connector = httpConnector(QStringLiteral("Issues"));
        auto store = makeStore();
        store->add(connector, {{QStringLiteral("X-Key"), QStringLiteral("kept")}});
        const QByteArray saved = contents(file());
        // The file is swapped for a folder only after the add has saved it. The store is therefore
        // open and not blocked, and the failure comes from the save within remove().
        QVERIFY(QFile::remove(file()));
        QVERIFY(QDir().mkpath(file()));
        store->remove(connector);
        QCOMPARE(store->error(), std::optional<QString>(QStringLiteral("Could not save connectors.json")));
        QCOMPARE(store->connectors().size(), 1);
        QCOMPARE(storedSecret(connector.id + QStringLiteral(":x-key")), std::optional<QByteArray>("kept"));
    }

    void removeWithAFailingKeyringStillRemovesTheRecord() {
        const Connector connector = httpConnector(QStringLiteral("Issues"));
        makeStore()->add(connector, {{QStringLiteral("A-Key"), QStringLiteral("a")},
                                     {QStringLiteral("B-Key"), QStringLiteral("b")}});
        // The record was added through a store with the working keyring. This one loads it from
        // disk and cannot remove anything under the legacy service.
        auto store = makeStore(std::make_shared<FailingKeyring>(
            QSet<QString>{}, QSet<QString>{QStringLiteral("dev.kelvaran.connectors")}));
        store->remove(connector);
        // A failed save keeps the record, but a failed keyring removal does not: the list has
        // already been saved without it, and error() only reports what may have been left behind.
        QVERIFY(store->connectors().isEmpty());
        QCOMPARE(store->error(),
                 std::optional<QString>(QStringLiteral("Could not remove connector secret from the system keyring")));
        // Each secret's current item went before its legacy removal failed.
        QCOMPARE(storedSecret(connector.id + QStringLiteral(":a-key")), std::nullopt);
        // The second secret is gone too, so the failure with the first one did not stop the loop
        // over the references.
        QCOMPARE(storedSecret(connector.id + QStringLiteral(":b-key")), std::nullopt);
    }

    void cancelDeniesOnlyThatChat() {
        auto store = makeStore();
        const Connector connector = httpConnector(QStringLiteral("Issues"));
        QList<QString> decided;
        // Only the first L1 call gets a timeout the test can look at. Cancelling the chat has to
        // cancel that task as well, or it would run on for an approval that no longer waits.
        auto timeout = std::make_shared<ConnectorTask>();
        wait(*store, connector, QStringLiteral("L1"), decided, timeout);
        wait(*store, connector, QStringLiteral("L2"), decided);
        wait(*store, connector, QStringLiteral("L1"), decided);
        QSignalSpy pendingChanged(store.get(), &ConnectorStore::pendingChanged);
        store->cancel(QStringLiteral("L1"));
        QCOMPARE(decided, (QList<QString>{QStringLiteral("L1 denied"), QStringLiteral("L1 denied")}));
        QCOMPARE(waitingLanes(*store), QStringList{QStringLiteral("L2")});
        QVERIFY(timeout->isCancelled());
        // The count is left open, so it does not matter whether the store signals once for both
        // denied calls or once for each.
        QVERIFY(pendingChanged.count() > 0);
        // An approval already decided is left to whoever decided it.
        store->decisions_.clear();
        // Without its callback the L2 approval counts as decided. It is neither answered a second
        // time nor taken off the list, which stays the task of the one who decided it.
        store->cancel(QStringLiteral("L2"));
        QCOMPARE(waitingLanes(*store), QStringList{QStringLiteral("L2")});
    }

    void quittingDisconnectsEverything() {
        auto store = makeStore();
        // Three ids stand for three states: a live client, a sign-in program and a connect under
        // way. Since each has an entry in a different map, the status check at the end shows that
        // quitting goes through all of them and not just through clients_.
        const QString live = freshId();
        const QString signingIn = freshId();
        const QString connecting = freshId();
        auto* client = new StoppedClient;
        client->setParent(store.get());
        store->clients_.insert(live, client);
        store->tools_.insert(live, {MCPToolDescriptor{QStringLiteral("echo"), {}, nlohmann::json::object(), true}});
        store->generations_.insert(live, QUuid::createUuid());
        auto* program = new QProcess(store.get());
        // The program sleeps for ten minutes, far longer than the wait at the end, so it can only
        // be gone in time if the store ended it.
        program->start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(program->waitForStarted());
        // A QPointer becomes null when its object is deleted, so the test can watch the process
        // object without touching it after its end.
        QPointer<QProcess> watched = program;
        store->authProcesses_.insert(signingIn, program);
        auto connect = std::make_shared<ConnectTask>();
        store->connecting_.insert(connecting, connect);
        auto refresh = std::make_shared<ConnectorTask>();
        // The refresh belongs to the id that also has a client, tools and a generation, so one
        // connector has to be cleared from several maps.
        store->oauth().refreshes.insert(live, {QUuid::createUuid(), refresh});

        // The signal is invoked by name, which lets the test raise it without really quitting the
        // application. The direct connection means the store's handler has run when the call
        // returns, so the checks below need no waiting.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(*client->stopped);
        QVERIFY(connect->isCancelled());
        QVERIFY(refresh->isCancelled());
        QVERIFY(store->clients_.isEmpty() && store->tools().isEmpty() && store->generations_.isEmpty());
        QVERIFY(store->connecting_.isEmpty() && store->authProcesses_.isEmpty() && store->oauth().refreshes.isEmpty());
        for (const QString& id : {live, signingIn, connecting})
            QCOMPARE(store->status().value(id), ConnectorStore::Status::of(ConnectorStore::Status::Kind::disconnected));
        // A process does not end the moment it is told to. This runs the event loop until its
        // object has been deleted, for a minute at most.
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 60000);
    }

    void redactsEveryKnownSecret() {
        const QString id = freshId();
        const QString tokensAccount = QStringLiteral("oauth:") + id + QStringLiteral(":tokens");
        const QString registrationAccount = QStringLiteral("oauth:issuer:") + freshId();
        const QString unreadable = id + QStringLiteral(":binary");
        // The token record holds three values to hide: the access token, the refresh token and the
        // client secret nested at the end. The addresses and the client id in it are not secret.
        const OAuthClient::Tokens tokens{
            QStringLiteral("access-1"),
            QStringLiteral("refresh-2"),
            std::nullopt,
            QStringLiteral("https://auth.example.com"),
            QStringLiteral("client"),
            QStringLiteral("https://mcp.example.com"),
            QStringLiteral("https://auth.example.com/token"),
            {QStringLiteral("client"), QStringLiteral("secret-3"), std::nullopt, std::nullopt}};
        ConnectorStore::setSecret(*keyring_, QString::fromStdString(tokens.toJson().dump()), tokensAccount);
        // Only client_secret is to be hidden. Treating the client id c as a secret as well would
        // tear apart every word with that letter.
        ConnectorStore::setSecret(*keyring_, QStringLiteral(R"({"client_id":"c","client_secret":"reg-4"})"),
                                  registrationAccount);
        // A secret of one character is still replaced, even in the middle of a word: a#b becomes
        // a[redacted]b.
        ConnectorStore::setSecret(*keyring_, QStringLiteral("#"), id + QStringLiteral(":x-key"));
        // This item is no text and cannot be read as a secret, and X-Missing below has no item at
        // all. Neither may keep the other secrets from being hidden.
        QCOMPARE(keyring_->write(ConnectorStore::secretService(unreadable), unreadable, QByteArray("\xff", 1)).kind,
                 SecretStore::Result::Kind::done);
        Connector connector = httpConnector(QStringLiteral("Issues"));
        connector.id = id;
        connector.secretRefs = {{QStringLiteral("oauth:tokens"), tokensAccount},
                                {QStringLiteral("oauth:registration"), registrationAccount},
                                {QStringLiteral("X-Key"), id + QStringLiteral(":x-key")},
                                {QStringLiteral("X-Binary"), unreadable},
                                {QStringLiteral("X-Missing"), id + QStringLiteral(":x-missing")}};
        writeFile(file(), Connector::encodeList({connector}));
        auto store = makeStore();
        // The second value is stored in no keyring item, so only this list can hide it. The empty
        // one has to be skipped, because replacing an empty string would put a marker between all
        // the characters.
        store->oauthRedactions_ = {QString(), QStringLiteral("remembered-5")};
        QCOMPARE(store->redacted(QStringLiteral("access-1 refresh-2 secret-3 reg-4 remembered-5 a#b")),
                 QStringLiteral("[redacted] [redacted] [redacted] [redacted] [redacted] a[redacted]b"));
        // The text of an MCPClientError is shown to the user, but only after the same redaction.
        QCOMPARE(store->safeError(MCPClientError::message(QStringLiteral("401 for access-1"))),
                 QStringLiteral("401 for [redacted]"));
    }

    // Secrets are kept between redactions, yet a secret written after one (by this store, its
    // OAuth client or another store on the same keyring) is hidden by the very next redaction.
    void redactionFollowsAChangedSecret_data() {
        // The number picks the branch of the switch in the test below: 0 writes through the
        // store's own keychain, 1 through its OAuth client and 2 through a second store.
        QTest::addColumn<int>("writer");
        QTest::newRow("header secret rewritten") << 0;
        QTest::newRow("OAuth tokens refreshed") << 1;
        QTest::newRow("another store on the keyring") << 2;
    }

    void redactionFollowsAChangedSecret() {
        QFETCH(int, writer);
        const QString id = freshId();
        const QString tokensAccount = QStringLiteral("oauth:") + id + QStringLiteral(":tokens");
        // Only the access token varies. There is no refresh token and no client secret, so it is
        // the one value in the record that has to be hidden.
        const auto tokens = [](const QString& access) {
            return QString::fromStdString(
                OAuthClient::Tokens{access,
                                    std::nullopt,
                                    std::nullopt,
                                    QStringLiteral("https://auth.example.com"),
                                    QStringLiteral("client"),
                                    QStringLiteral("https://mcp.example.com"),
                                    QStringLiteral("https://auth.example.com/token"),
                                    {QStringLiteral("client"), std::nullopt, std::nullopt, std::nullopt}}
                    .toJson()
                    .dump());
        };
        ConnectorStore::setSecret(*keyring_, tokens(QStringLiteral("access-old")), tokensAccount);
        const QString keyAccount = id + QStringLiteral(":x-key");
        ConnectorStore::setSecret(*keyring_, QStringLiteral("key-old"), keyAccount);
        Connector connector = httpConnector(QStringLiteral("Issues"));
        connector.id = id;
        connector.secretRefs = {{QStringLiteral("oauth:tokens"), tokensAccount}, {QStringLiteral("X-Key"), keyAccount}};
        writeFile(file(), Connector::encodeList({connector}));
        auto store = makeStore();
        // This call has a purpose beyond its result: it makes the store read both secrets and keep
        // them. Without it, the write that follows would not meet any kept values, and the test
        // could not show that they are renewed.
        QCOMPARE(store->redacted(QStringLiteral("access-old key-old")), QStringLiteral("[redacted] [redacted]"));

        const QString text = QStringLiteral("access-new key-new");
        switch (writer) {
            case 0: ConnectorStore::setSecret(store->keychain(), QStringLiteral("key-new"), keyAccount); break;
            case 1: store->oauth().write(tokensAccount, tokens(QStringLiteral("access-new"))); break;
            // The first store has no part in this write. It can learn of it only through the
            // keyring that both stores share.
            case 2: ConnectorStore::setSecret(makeStore()->keychain(), QStringLiteral("key-new"), keyAccount); break;
        }
        // Each writer changes one secret, so one of the two new words is hidden and the other,
        // which was never stored, stays readable. Writer 1 changes the access token and gives
        // [redacted] key-new; the other two give access-new [redacted].
        QCOMPARE(store->redacted(text),
                 writer == 1 ? QStringLiteral("[redacted] key-new") : QStringLiteral("access-new [redacted]"));
    }

    // The number is an index into the errors array of safeErrorTexts(), so the rows and the array
    // have to stay in step. Errors with a text meant for the user keep it, while the others get
    // one fixed sentence, so details from a parser, the keyring or the system do not show.
    void safeErrorTexts_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        // The error also carries the body of the response, but only the status may appear in the
        // text.
        QTest::newRow("OAuth HTTP status") << 0 << "OAuth server returned HTTP 503";
        QTest::newRow("OAuth invalid") << 1 << "Sign-in timed out";
        QTest::newRow("OAuth needs a client id") << 2 << "This server needs a client ID";
        QTest::newRow("client error") << 3 << "Upstream tool not found";
        QTest::newRow("sign in again") << 4 << "Sign in again";
        QTest::newRow("cancelled") << 5 << "Connector request failed";
        QTest::newRow("JSON reader") << 6 << "Connector request failed";
        QTest::newRow("keyring") << 7 << "Connector request failed";
        QTest::newRow("system") << 8 << "Connector request failed";
    }

    void safeErrorTexts() {
        QFETCH(int, which);
        QFETCH(QString, text);
        // Wrapped in exception_ptr, errors of unrelated types fit into one array and keep their
        // real type, which safeError() needs in order to choose a text.
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(OAuthError::http(503, QByteArray("body"))),
            std::make_exception_ptr(OAuthError::invalid(QStringLiteral("Sign-in timed out"))),
            std::make_exception_ptr(OAuthError::needsClientID()),
            std::make_exception_ptr(MCPClientError::message(QStringLiteral("Upstream tool not found"))),
            std::make_exception_ptr(MCPClientError::needsSignIn()),
            std::make_exception_ptr(MCPClientError::cancelled()),
            std::make_exception_ptr(MCPClientError::jsonReader(QStringLiteral("parse error at 1"))),
            std::make_exception_ptr(KeychainStorageError{QStringLiteral("Could not read system keyring item (4)")}),
            std::make_exception_ptr(std::runtime_error("disk")),
        };
        QCOMPARE(makeStore()->safeError(errors[which]), text);
    }

    void statusLabels() {
        using Status = ConnectorStore::Status;
        // The label has no singular form, so a single tool is shown as 1 tools.
        QCOMPARE(Status::connected(1).label(), QStringLiteral("Connected \u00B7 1 tools"));
        QCOMPARE(Status::connected(12).label(), QStringLiteral("Connected \u00B7 12 tools"));
        QCOMPARE(Status::failed(QStringLiteral("boom")).label(), QStringLiteral("Failed"));
        QCOMPARE(Status::of(Status::Kind::disconnected).label(), QStringLiteral("Disconnected"));
        QCOMPARE(Status::of(Status::Kind::connecting).label(), QStringLiteral("Connecting"));
        QCOMPARE(Status::of(Status::Kind::signingIn).label(), QStringLiteral("Signing in\u2026"));
        QCOMPARE(Status::of(Status::Kind::needsSignIn).label(), QStringLiteral("Sign in again"));
        QCOMPARE(Status::of(Status::Kind::needsClientID).label(), QStringLiteral("This server needs a client ID"));
        // The reason is missing from the label, which is just Failed, but it takes part in the
        // comparison. Two failures with different reasons are therefore different states, although
        // they read the same.
        QVERIFY(Status::failed(QStringLiteral("a")) != Status::failed(QStringLiteral("b")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(ConnectorStoreTest)
#include "connector_store_test.moc"
