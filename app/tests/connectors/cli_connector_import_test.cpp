#include <QtTest>

#include "connectors/CLIConnectorImportModel.h"
#include "connectors/ConnectorViewSupport.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <sys/stat.h>

// "Import from your CLIs" driven by clicks and arrow keys over configuration files in a scratch home
// folder (HOME points there), against a real store on the private keyring: an imported command
// server connects to the everything server, an imported HTTP server's headers reach the store.
namespace {

using Kind = ConnectorStore::Status::Kind;

QString text(QQuickItem* item) { return item ? item->property("text").toString() : QStringLiteral("(none)"); }

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The real keyring, noting the accounts written in order.
class NotingKeyring : public SecretStore {
public:
    QStringList written;
    Result read(const QString& service, const QString& account) override { return keyring_->read(service, account); }

protected:
    Result writeItem(const QString& service, const QString& account, const QByteArray& data) override {
        written.append(account);
        return keyring_->write(service, account, data);
    }
    Result removeItem(const QString& service, const QString& account) override {
        return keyring_->remove(service, account);
    }

private:
    std::shared_ptr<KeychainSecretStore> keyring_ = KeychainSecretStore::shared();
};

}  // namespace

class CLIConnectorImportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<EverythingHttpServer> everything_;
    std::shared_ptr<NotingKeyring> keyring_;

    std::unique_ptr<ConnectorStore> makeStore() {
        return std::make_unique<ConnectorStore>(data_->filePath(QStringLiteral("data")),
                                                ConnectorStore::defaultApprovalTimeoutNanoseconds, keyring_,
                                                data_->filePath(QStringLiteral("programs")));
    }
    static CLIConnectorImportModel* importer(ConnectorViewScene& scene) {
        return qobject_cast<CLIConnectorImportModel*>(scene.model("importer"));
    }
    static QQuickItem* row(ConnectorViewScene& scene, const QString& name) {
        return scene.find(QStringLiteral("server-") + name);
    }
    static QQuickItem* addButton(ConnectorViewScene& scene, const QString& name) {
        QQuickItem* found = row(scene, name);
        return found ? QmlScene::findItems(found, QStringLiteral("add")).value(0) : nullptr;
    }
    std::unique_ptr<ConnectorViewScene> importScene(ConnectorStore& store) {
        auto scene = std::make_unique<ConnectorViewScene>("CLIConnectorImport", "store: root.store", 560, 900);
        if (!scene->load(&store)) return nullptr;
        // The section scans as soon as it is shown.
        if (!QTest::qWaitFor([&] { return !importer(*scene)->reading(); }, 60000)) return nullptr;
        return scene;
    }
    void writeClaude(const QJsonObject& servers) {
        QVERIFY(writeFile(home_->filePath(QStringLiteral(".claude.json")),
                          QJsonDocument(QJsonObject{{"mcpServers", servers}}).toJson()));
    }

private slots:
    void initTestCase() {
        everything_ = std::make_unique<EverythingHttpServer>();
        keyring_ = std::make_shared<NotingKeyring>();
    }
    void cleanupTestCase() { everything_.reset(); }
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        data_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toLocal8Bit());
        keyring_->written.clear();
    }

    // The servers of every file in scan order with their tools and issues, a warning for an unreadable
    // file; "Add" makes a connector that connects, and an HTTP server's headers go to the store
    // Authorization first; a refused add shows the store's message until the next scan completes.
    void listsAndAdds() {
        writeClaude(QJsonObject{
            {"everything", QJsonObject{{"command", "node"}, {"args", QJsonArray{everythingServerScript(), "stdio"}}}},
            {"headed", QJsonObject{{"type", "http"},
                                   {"url", everything_->url()},
                                   {"headers", QJsonObject{{"X-Token", "x-1"}, {"Authorization", "Bearer a-1"}}}}},
            {"keyed", QJsonObject{{"command", "node"}, {"args", QJsonArray{"--api-key=secret"}}}},
            {"reserved", QJsonObject{{"url", "http://127.0.0.1:1/reserved"},
                                     {"headers", QJsonObject{{"Content-Type", "text/plain"}}}}}});
        QVERIFY(writeFile(home_->filePath(QStringLiteral(".cursor/mcp.json")), "{ // mine\n}"));
        auto store = makeStore();
        auto scene = importScene(*store);
        QVERIFY(scene);

        QCOMPARE(shownItems(scene->view(), QStringLiteral("importWarning")).size(), 1);
        QCOMPARE(text(scene->find(QStringLiteral("importWarning"))),
                 QStringLiteral("Cursor: could not read configuration (mcp.json, line 1)"));
        QVERIFY(!scene->find(QStringLiteral("nothingToImport"))->isVisible());
        const QStringList names{"everything", "headed", "keyed", "reserved"};
        QCOMPARE(importer(*scene)->rowCount(), 4);
        for (const QString& name : names) QVERIFY2(row(*scene, name), qPrintable(name));
        QQuickItem* issue = shownItems(row(*scene, QStringLiteral("keyed")), QStringLiteral("issue")).value(0);
        QCOMPARE(text(issue), QStringLiteral("Move command credentials to environment variables before importing"));
        QVERIFY(!addButton(*scene, QStringLiteral("keyed"))->isEnabled());
        scene->screenshots(QStringLiteral("cli-import"));

        QVERIFY(scene->click(addButton(*scene, QStringLiteral("everything"))));
        QCOMPARE(store->connectors().size(), 1);
        const Connector everything = store->connectors().first();
        QCOMPARE(everything.name, QStringLiteral("everything"));
        QCOMPARE(everything.source, std::optional<Connector::Source>(Connector::Imported{QStringLiteral("claude")}));
        QTRY_COMPARE(text(addButton(*scene, QStringLiteral("everything"))), QStringLiteral("Added"));
        QVERIFY(!addButton(*scene, QStringLiteral("everything"))->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(everything.id).kind, Kind::connected, 60000);

        QVERIFY(scene->click(addButton(*scene, QStringLiteral("headed"))));
        QCOMPARE(store->connectors().size(), 2);
        const Connector headed = store->connectors().last();
        QCOMPARE(keyring_->written,
                 (QStringList{headed.id + QStringLiteral(":authorization"), headed.id + QStringLiteral(":x-token")}));
        QCOMPARE(
            SecretTool::lookup(ConnectorStore::secretService(keyring_->written.first()), keyring_->written.first()),
            QByteArray("Bearer a-1"));
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(headed.id).kind, Kind::connected, 60000);

        QVERIFY(scene->click(addButton(*scene, QStringLiteral("reserved"))));
        QQuickItem* error = scene->find(QStringLiteral("importError"));
        QVERIFY(error->isVisible());
        QCOMPARE(text(error), QStringLiteral("Enter unique valid header names and nonempty values; transport headers "
                                             "are reserved"));
        QCOMPARE(store->connectors().size(), 2);
        scene->screenshots(QStringLiteral("cli-import-added-and-refused"));

        QVERIFY(scene->click(QStringLiteral("importRefresh")));
        QTRY_VERIFY_WITH_TIMEOUT(!importer(*scene)->reading(), 60000);
        QVERIFY(!error->isVisible());
        store->shutdown();
    }

    // A server switched off in OpenCode says so and comes in switched off, and its program is not
    // started; a server switched on beside it comes in on and connects.
    void switchedOffComesInOff() {
        const QString started = data_->filePath(QStringLiteral("started"));
        QVERIFY(writeFile(
            home_->filePath(QStringLiteral(".config/opencode/opencode.json")),
            QJsonDocument(
                QJsonObject{
                    {"mcp",
                     QJsonObject{{"off", QJsonObject{{"type", "local"},
                                                     {"command", QJsonArray{"sh", "-c", "touch " + started}},
                                                     {"enabled", false}}},
                                 {"on", QJsonObject{{"type", "local"},
                                                    {"command", QJsonArray{"node", everythingServerScript(), "stdio"}},
                                                    {"enabled", true}}}}}})
                .toJson()));
        auto store = makeStore();
        auto scene = importScene(*store);
        QVERIFY(scene);
        const auto detail = [&scene](const QString& name) {
            return text(QmlScene::findItems(row(*scene, name), QStringLiteral("detail")).value(0));
        };
        QCOMPARE(detail(QStringLiteral("off")), QStringLiteral("OpenCode \u00B7 sh \u00B7 Off in OpenCode"));
        QCOMPARE(detail(QStringLiteral("on")), QStringLiteral("OpenCode \u00B7 node"));
        scene->screenshots(QStringLiteral("cli-import-switched-off"));

        QVERIFY(scene->click(addButton(*scene, QStringLiteral("off"))));
        QCOMPARE(store->connectors().size(), 1);
        QVERIFY(!store->connectors().first().enabled);
        QTRY_COMPARE(text(addButton(*scene, QStringLiteral("off"))), QStringLiteral("Added"));
        QVERIFY(scene->click(addButton(*scene, QStringLiteral("on"))));
        QCOMPARE(store->connectors().size(), 2);
        const Connector on = store->connectors().last();
        QVERIFY(on.enabled);
        // The first test of each added connector is started in the order of the adds, so once the
        // second has connected the first would have started its program.
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(on.id).kind, Kind::connected, 60000);
        QVERIFY(!QFileInfo::exists(started));
        store->shutdown();
    }

    // Servers switched off in Claude Code (for a project) and in Gemini (by its enablement file and
    // by its settings' exclusions) say so, come in switched off, and none of their programs starts:
    // each would leave a marker file; a server switched on beside them comes in on and connects.
    void switchedOffInClaudeAndGeminiNeverStart() {
        QStringList markers;
        // A command that leaves a marker file when it starts; the path is handed over as an argument.
        const auto marking = [&](const QString& name) {
            markers.append(data_->filePath(QStringLiteral("started-") + name));
            return QJsonObject{{"command", "sh"}, {"args", QJsonArray{"-c", "touch \"$0\"", markers.last()}}};
        };
        QVERIFY(writeFile(
            home_->filePath(QStringLiteral(".claude.json")),
            QJsonDocument(
                QJsonObject{
                    {"mcpServers", QJsonObject{{"user-off", marking(QStringLiteral("user-off"))}}},
                    {"projects",
                     QJsonObject{{home_->filePath(QStringLiteral("site")),
                                  QJsonObject{{"mcpServers", QJsonObject{{"project-off", marking("project-off")}}},
                                              {"disabledMcpServers", QJsonArray{"user-off", "project-off"}}}}}}})
                .toJson()));
        QVERIFY(writeFile(home_->filePath(QStringLiteral(".gemini/settings.json")),
                          QJsonDocument(QJsonObject{{"mcp", QJsonObject{{"excluded", QJsonArray{"excluded"}}}},
                                                    {"mcpServers", QJsonObject{{"disabled", marking("disabled")},
                                                                               {"excluded", marking("excluded")}}}})
                              .toJson()));
        QVERIFY(writeFile(home_->filePath(QStringLiteral(".gemini/mcp-server-enablement.json")),
                          R"({"disabled": {"enabled": false}})"));
        QVERIFY(writeFile(
            home_->filePath(QStringLiteral(".factory/mcp.json")),
            QJsonDocument(
                QJsonObject{{"mcpServers", QJsonObject{{"on", QJsonObject{{"command", "node"},
                                                                          {"args", QJsonArray{everythingServerScript(),
                                                                                              "stdio"}}}}}}})
                .toJson()));
        auto store = makeStore();
        auto scene = importScene(*store);
        QVERIFY(scene);
        QVERIFY(importer(*scene)->warnings().isEmpty());
        const auto detail = [&scene](const QString& name) {
            return text(QmlScene::findItems(row(*scene, name), QStringLiteral("detail")).value(0));
        };
        const QString project = QStringLiteral("project-off \u00B7 site");
        QCOMPARE(detail(QStringLiteral("user-off")), QStringLiteral("Claude Code \u00B7 sh \u00B7 Off in Claude Code"));
        QCOMPARE(detail(project), QStringLiteral("Claude Code \u00B7 sh \u00B7 Off in Claude Code"));
        QCOMPARE(detail(QStringLiteral("disabled")), QStringLiteral("Gemini \u00B7 sh \u00B7 Off in Gemini"));
        QCOMPARE(detail(QStringLiteral("excluded")), QStringLiteral("Gemini \u00B7 sh \u00B7 Off in Gemini"));
        QCOMPARE(detail(QStringLiteral("on")), QStringLiteral("Droid \u00B7 node"));
        scene->screenshots(QStringLiteral("cli-import-switched-off-in-claude-and-gemini"));

        for (const QString& name :
             {QStringLiteral("user-off"), project, QStringLiteral("disabled"), QStringLiteral("excluded")}) {
            QVERIFY2(scene->click(addButton(*scene, name)), qPrintable(name));
            QVERIFY2(!store->connectors().last().enabled, qPrintable(name));
            QTRY_COMPARE(text(addButton(*scene, name)), QStringLiteral("Added"));
        }
        QVERIFY(scene->click(addButton(*scene, QStringLiteral("on"))));
        QCOMPARE(store->connectors().size(), 5);
        const Connector on = store->connectors().last();
        QVERIFY(on.enabled);
        // The first test of each added connector is started in the order of the adds, so once the
        // last has connected every one before it would have started its program.
        QTRY_COMPARE_WITH_TIMEOUT(store->status().value(on.id).kind, Kind::connected, 60000);
        for (const QString& marker : std::as_const(markers)) QVERIFY2(!QFileInfo::exists(marker), qPrintable(marker));
        store->shutdown();
    }

    // Up and down move between the enabled "Add" buttons, skipping one with an issue and an added one,
    // and stop at the ends.
    void arrowKeys() {
        writeClaude(QJsonObject{{"a", QJsonObject{{"command", "a"}}},
                                {"b", QJsonObject{{"command", "b"}, {"cwd", "/tmp"}}},
                                {"c", QJsonObject{{"command", "c"}}},
                                {"d", QJsonObject{{"command", "d"}}},
                                {"e", QJsonObject{{"command", "e"}}}});
        auto store = makeStore();
        Connector madeByHand = commandConnector(QStringLiteral("By hand"));
        madeByHand.transport = Connector::Stdio{QStringLiteral("d"), {}, {}};
        store->add(madeByHand, {});
        auto scene = importScene(*store);
        QVERIFY(scene);
        QCOMPARE(text(addButton(*scene, QStringLiteral("d"))), QStringLiteral("Added"));

        addButton(*scene, QStringLiteral("a"))->forceActiveFocus(Qt::TabFocusReason);
        scene->key(Qt::Key_Up);
        QVERIFY(addButton(*scene, QStringLiteral("a"))->hasActiveFocus());
        for (const char* expected : {"c", "e", "e"}) {
            scene->key(Qt::Key_Down);
            QVERIFY2(addButton(*scene, QString::fromLatin1(expected))->hasActiveFocus(), expected);
        }
        for (const char* expected : {"c", "a"}) {
            scene->key(Qt::Key_Up);
            QVERIFY2(addButton(*scene, QString::fromLatin1(expected))->hasActiveFocus(), expected);
        }
    }

    void nothingToImport() {
        auto store = makeStore();
        auto scene = importScene(*store);
        QVERIFY(scene);
        QVERIFY(scene->find(QStringLiteral("nothingToImport"))->isVisible());
        QCOMPARE(text(scene->find(QStringLiteral("importRefresh"))), QStringLiteral("Refresh"));
        QVERIFY(shownItems(scene->view(), QStringLiteral("importWarning")).isEmpty());
        scene->screenshots(QStringLiteral("cli-import-nothing"));
    }

    // A FIFO where a file should be gives its CLI's warning; the scan ends instead of "Refreshing"
    // for ever.
    void fifoEndsTheScan() {
        QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral(".codex"))));
        QCOMPARE(::mkfifo(QFile::encodeName(home_->filePath(QStringLiteral(".codex/config.toml"))).constData(), 0600),
                 0);
        auto store = makeStore();
        auto scene = importScene(*store);
        QVERIFY(scene);
        QCOMPARE(text(scene->find(QStringLiteral("importWarning"))),
                 QStringLiteral("Codex: could not read configuration"));
        QCOMPARE(text(scene->find(QStringLiteral("importRefresh"))), QStringLiteral("Refresh"));
    }

    // Of two scans started one after the other only the later one's result is shown, whichever ends
    // first; a scan still running when the section goes changes nothing.
    void staleScansAreDropped() {
        auto store = makeStore();
        CLIConnectorImportModel model;
        model.setStore(store.get());
        QSignalSpy scans(&model, &CLIConnectorImportModel::scanChanged);
        writeClaude(QJsonObject{{"first", QJsonObject{{"command", "first"}}}});
        model.refresh();
        writeClaude(QJsonObject{{"second", QJsonObject{{"command", "second"}}}});
        model.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!model.reading() && model.findChildren<QFutureWatcherBase*>().isEmpty(), 60000);
        QCOMPARE(scans.size(), 1);
        QCOMPARE(model.scan().servers.size(), 1);
        QCOMPARE(model.scan().servers.first().name, QStringLiteral("second"));

        auto gone = std::make_unique<CLIConnectorImportModel>();
        gone->setStore(store.get());
        gone->refresh();
        gone.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
    }
};

ORMIVA_TEST_MAIN(CLIConnectorImportTest)
#include "cli_connector_import_test.moc"
