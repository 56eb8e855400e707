/*
 * Fills in the connector form, presses Save and compares what the store keeps, what the keyring
 * holds and which text the form shows. The main test is table driven: saving_data lists typed
 * values with their expected outcome, fill enters them, and one body judges both saved and refused
 * rows. Two further tests cover a connect that succeeds and a connectors.json that the store
 * refuses when it is created. init gives each test and each table row a new directory, which must
 * exist before makeStore uses it.
 */
#include <QtTest>

#include "connectors/ConnectorFormModel.h"
#include "connectors/ConnectorViewSupport.h"
#include "connectors/StoreTestSupport.h"
#include "support/TestRegistry.h"

#include <QFile>

// The add form driven as a user does (clicks, typing) against a real store and the private
// gnome-keyring; secrets must land in the keyring and never in connectors.json.
namespace {

using Rows = QList<QPair<QString, QString>>;

// Addresses that answer nothing: the first test after a save fails at once on this machine.
const QString deadHttp = QStringLiteral("http://127.0.0.1:1/mcp");
// OAuth needs an https address, so the row that turns on the switch uses this one.
const QString deadHttps = QStringLiteral("https://127.0.0.1:1/mcp");

// A file that cannot be opened and an empty file both give an empty array.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ConnectorFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;

    std::unique_ptr<ConnectorStore> makeStore() {
        auto store = std::make_unique<ConnectorStore>(
            scratch_->filePath(QStringLiteral("data")), ConnectorStore::defaultApprovalTimeoutNanoseconds,
            KeychainSecretStore::shared(), scratch_->filePath(QStringLiteral("programs")));
        // No browser ever opens from a test.
        store->openOAuthURL = [](const QUrl&) {
            // The future has already failed, so a sign-in attempt gets an error at once instead of
            // waiting for a browser.
            return QtFuture::makeExceptionalFuture<void>(
                std::make_exception_ptr(OAuthError::invalid(QStringLiteral("No browser in tests"))));
        };
        return store;
    }
    // Gives null when the view fails to load, so callers check the result before using it.
    static std::unique_ptr<ConnectorViewScene> formScene(ConnectorStore& store) {
        auto scene = std::make_unique<ConnectorViewScene>("ConnectorForm", "store: root.store", 520, 720);
        if (!scene->load(&store)) return nullptr;
        return scene;
    }
    // Types a row's name (replacing what is there) and value into the last row of that kind.
    static void fillLastRow(ConnectorViewScene& scene, const QString& name, const QString& value) {
        // Rows are found by position: the caller has just added one, so the last visible field
        // belongs to it.
        QQuickItem* nameField = shownItems(scene.view(), QStringLiteral("rowName")).last();
        QVERIFY(scene.click(nameField));
        // The key goes to the window's focused item, so the click above has to come first. With
        // everything selected, the typed name replaces any text the row started with.
        QTest::keyClick(scene.scene.window.get(), Qt::Key_A, Qt::ControlModifier);
        QmlScene::type(scene.scene.window.get(), name);
        QVERIFY(scene.type(shownItems(scene.view(), QStringLiteral("rowValue")).last(), value));
    }
    // Fills the form as a user would: name, transport, address, switch, rows and arguments.
    static void fill(ConnectorViewScene& scene, const QString& name, bool command, const QString& address, bool oauth,
                     const Rows& rows, const QString& args) {
        QVERIFY(scene.type(scene.find(QStringLiteral("nameField")), name));
        // The transport is chosen before the address is typed, because each transport has its own
        // address field.
        if (command) QVERIFY(scene.click(QStringLiteral("commandChip")));
        QVERIFY(scene.type(scene.find(command ? QStringLiteral("commandField") : QStringLiteral("urlField")), address));
        for (const auto& [rowName, value] : rows) {
            // Each row is added right before it is filled, which keeps it the last one for
            // fillLastRow.
            QVERIFY(scene.click(command ? QStringLiteral("addEnvironment") : QStringLiteral("addHeader")));
            fillLastRow(scene, rowName, value);
        }
        // The switch comes after the rows, so a header can be typed first and must then not be
        // stored once OAuth is on.
        if (oauth) QVERIFY(scene.click(QStringLiteral("oauthSwitch")));
        // Null, not empty, means that the editor is left alone: rows without arguments pass
        // QString().
        if (!command || args.isNull()) return;
        QVERIFY(scene.click(QStringLiteral("argsEditor")));
        // Return is pressed before each line except the first. "a\n\nb" splits into "a", "" and
        // "b", typed as a, Return, Return, b; "a\n" splits into "a" and "", so it ends with a
        // Return.
        const QStringList lines = args.split(u'\n');
        for (qsizetype line = 0; line < lines.size(); ++line) {
            if (line > 0) scene.key(Qt::Key_Return);
            QmlScene::type(scene.scene.window.get(), lines[line]);
        }
    }

private slots:
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    // Each row fills the form and presses Save. Saved rows name the stored auth mode and, for a
    // command, its arguments; refused rows name the text shown. A "Taken" connector exists first.
    void saving_data() {
        // The columns' order must match the values streamed into each row, and their names and
        // types must match the QFETCH lines in saving.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("command");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("oauth");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QStringList>("storedArgs");
        const QString headerRefusal =
            QStringLiteral("Enter unique valid header names and nonempty values; transport headers are reserved");
        // The name is typed with outer spaces and a line break and must be stored as "Team API".
        QTest::newRow("HTTP with a header") << "  Team API \n"
                                            << false << deadHttp << false << Rows{{"X-Api-Key", "header-secret-1"}}
                                            << QString() << "" << "headers" << QStringList{};
        // "API_TOKEN " loses its trailing space, while the blank line between a and b is kept as
        // an empty argument.
        QTest::newRow("command with environment and arguments")
            << "Local tool" << true << "python3" << false << Rows{{"API_TOKEN ", "env-secret-2"}} << "a\n\nb"
            << "" << "headers" << QStringList{"a", "", "b"};
        QTest::newRow("arguments ending in a line break")
            << "Local tool" << true << "python3" << false << Rows{} << "a\n"
            << "" << "headers" << QStringList{"a", ""};
        // The header is typed but must not survive: with OAuth the stored record has no secret
        // references.
        QTest::newRow("https with OAuth sends no headers")
            << "Signed" << false << deadHttps << true << Rows{{"X-Api-Key", "never-sent"}} << QString() << ""
            << "oauth" << QStringList{};
        // Save must accept the scheme in capitals; the row leaves the switch alone, so the stored
        // mode is not OAuth.
        QTest::newRow("HTTPS in capitals offers no OAuth") << "Capitals" << false << "HTTPS://127.0.0.1:1/mcp" << false
                                                           << Rows{} << QString() << "" << "headers" << QStringList{};
        QTest::newRow("header left empty")
            << "Empty header" << false << deadHttp << false << Rows{{"Authorization", ""}} << QString() << headerRefusal
            << "" << QStringList{};
        QTest::newRow("reserved header") << "Reserved" << false << deadHttp << false << Rows{{"Content-Type", "x"}}
                                         << QString() << headerRefusal << "" << QStringList{};
        // "A" and "A  " are the same name once trimmed, so the second row is a duplicate.
        QTest::newRow("same environment name twice")
            << "Twice" << true << "python3" << false << Rows{{"A", "1"}, {"A  ", "2"}} << QString()
            << "Use unique environment names" << "" << QStringList{};
        QTest::newRow("invalid environment name")
            << "Bad env" << true << "python3" << false << Rows{{"1BAD", "x"}} << QString()
            << "Enter valid environment names and values without null characters" << "" << QStringList{};
        QTest::newRow("query in the URL")
            << "Query" << false << "http://127.0.0.1:1/mcp?token=x" << false << Rows{} << QString()
            << "Enter an HTTP or HTTPS URL without credentials, query or fragment. Put tokens in headers." << ""
            << QStringList{};
        // Differs from the existing "Taken" only in case, which is not enough to make a name
        // unique.
        QTest::newRow("name taken") << "taken" << false << deadHttp << false << Rows{} << QString()
                                    << "Use a unique connector name with letters or numbers" << "" << QStringList{};
        // A command of spaces only counts as empty.
        QTest::newRow("empty command") << "No command" << true << "  " << false << Rows{} << QString()
                                       << "Enter a connector command" << "" << QStringList{};
    }
    void saving() {
        QFETCH(QString, name);
        QFETCH(bool, command);
        QFETCH(QString, address);
        QFETCH(bool, oauth);
        QFETCH(Rows, rows);
        QFETCH(QString, args);
        QFETCH(QString, refusal);
        QFETCH(QString, auth);
        QFETCH(QStringList, storedArgs);
        auto store = makeStore();
        // Its presence sets the counts below: one connector after a refusal, two after a save.
        Connector taken = httpConnector(QStringLiteral("Taken"), QStringLiteral("http://127.0.0.1:1/taken"));
        taken.auth = Connector::NoAuth{};
        store->add(taken, {});
        auto scene = formScene(*store);
        QVERIFY(scene);
        // The signal is named as a string because it is reached through a plain QQuickItem
        // pointer. The spy has to exist before Save is pressed.
        QSignalSpy closed(scene->view(), SIGNAL(close()));
        fill(*scene, name, command, address, oauth, rows, args);
        QVERIFY(scene->click(QStringLiteral("saveButton")));

        // Read before the outcomes part, so the search for secrets covers saved and refused rows
        // alike.
        const QByteArray file = fileBytes(store->file());
        // The secrets of these rows are long enough not to occur in the file by chance.
        for (const auto& row : rows)
            if (row.second.size() >= 8) QVERIFY2(!file.contains(row.second.toUtf8()), file.constData());
        if (!refusal.isEmpty()) {
            // Only "Taken" is left, and the form has not asked to close.
            QCOMPARE(store->connectors().size(), 1);
            QCOMPARE(closed.size(), 0);
            QQuickItem* error = scene->find(QStringLiteral("formError"));
            QVERIFY(error->isVisible());
            QCOMPARE(error->property("text").toString(), refusal);
            // Everything typed stays, the masked values too.
            QCOMPARE(scene->find(QStringLiteral("nameFieldInput"))->property("text").toString(), name);
            // The visible value fields are expected in the order the rows were added, so they are
            // compared by index.
            const QList<QQuickItem*> values = shownItems(scene->view(), QStringLiteral("rowValueInput"));
            QCOMPARE(values.size(), rows.size());
            for (qsizetype row = 0; row < rows.size(); ++row)
                QCOMPARE(values[row]->property("text").toString(), rows[row].second);
            if (!rows.isEmpty()) QCOMPARE(values.first()->property("echoMode").toInt(), passwordEcho);
            return;
        }
        QCOMPARE(closed.size(), 1);
        QCOMPARE(store->connectors().size(), 2);
        const Connector stored = store->connectors().last();
        QCOMPARE(stored.name, name.trimmed());
        QCOMPARE(stored.source, std::optional<Connector::Source>(Connector::Manual{}));
        QCOMPARE(stored.writePolicy, Connector::WritePolicy::ask);
        QVERIFY(stored.enabled);
        // Only OAuth is told apart here; "headers" in the table stands for every other saved row,
        // even one without headers.
        QCOMPARE(std::holds_alternative<Connector::OAuth>(stored.auth), auth == QLatin1String("oauth"));
        // An HTTP transport gives null here, so the arguments are compared for commands only.
        if (const auto* stdio = std::get_if<Connector::Stdio>(&stored.transport)) {
            QCOMPARE(stdio->args, storedArgs);
            // Environment values are not kept in the transport; they are reached through
            // secretRefs like the headers.
            QVERIFY(stdio->env.isEmpty());
        }
        if (auth == QLatin1String("oauth"))
            QVERIFY(stored.secretRefs.isEmpty());
        else
            for (const auto& [rowName, value] : rows) {
                // An environment name gets a prefix and a header name does not: "API_TOKEN "
                // becomes "env:API_TOKEN", while "X-Api-Key" stays as it is.
                const QString key = command ? QStringLiteral("env:") + rowName.trimmed() : rowName.trimmed();
                const QString account = stored.secretRefs.value(key);
                QVERIFY2(!account.isEmpty(), qPrintable(key));
                // The value is stored exactly as typed, without an added prefix such as "Bearer".
                QCOMPARE(SecretTool::lookup(ConnectorStore::secretService(account), account), value.toUtf8());
            }
        // The first test runs once, after the form closed.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // A failed connect ends the wait as well as a successful one, which these rows
                // need because their HTTP addresses answer nothing.
                const auto kind = store->status().value(stored.id).kind;
                return kind != ConnectorStore::Status::Kind::disconnected &&
                       kind != ConnectorStore::Status::Kind::connecting;
            },
            60000));
        store->shutdown();
    }

    // A saved HTTP connector to the everything server is tested once and reads "Connected".
    void savedConnectorIsTestedOnce() {
        // Declared before the store, so the server is still running when the store is destroyed.
        EverythingHttpServer server;
        auto store = makeStore();
        auto scene = formScene(*store);
        QVERIFY(scene);
        fill(*scene, QStringLiteral("Everything"), false, server.url(), false, {}, QString());
        QVERIFY(scene->screenshots(QStringLiteral("form")).size() == 2);
        // Every change into "Connecting", of any connector, from before the click on.
        int connects = 0;
        // Ties the connection to this scope. It is declared after the counter and so destroyed
        // before it, which means the lambda cannot run with a dead reference.
        QObject context;
        QObject::connect(store.get(), &ConnectorStore::statusChanged, &context, [&] {
            // Adds one for each connector found connecting at each signal, so a second connect
            // would raise the count above 1.
            for (const ConnectorStore::Status& status : store->status())
                if (status.kind == ConnectorStore::Status::Kind::connecting) ++connects;
        });
        QVERIFY(scene->click(QStringLiteral("saveButton")));
        QCOMPARE(store->connectors().size(), 1);
        // The id is taken from the stored record, since the form creates the connector itself.
        const QString id = store->connectors().first().id;
        QVERIFY(QTest::qWaitFor(
            [&] { return store->status().value(id).kind == ConnectorStore::Status::Kind::connected; }, 60000));
        QVERIFY(store->status().value(id).label().startsWith(QStringLiteral("Connected \u00B7 ")));
        QCOMPARE(connects, 1);
        store->shutdown();
    }

    // A form over a store that refused its connectors.json says so before and after Save, and
    // the file stays as it was.
    void refusedFileIsShown() {
        const QString data = scratch_->filePath(QStringLiteral("data"));
        // The directory is made by hand, because the file has to be in place before the store is
        // created.
        QVERIFY(QDir().mkpath(data));
        // The two names differ only in case and in a space against a hyphen. The list can still be
        // encoded, but the store refuses to load it.
        Connector first = httpConnector(QStringLiteral("Same name"), deadHttp);
        Connector second = httpConnector(QStringLiteral("same-NAME"), deadHttp);
        const QByteArray bytes = Connector::encodeList({first, second});
        QFile file(QDir(data).filePath(QLatin1String(ConnectorStore::fileName)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the store reads them.
        file.close();
        auto store = makeStore();
        // The error is already set when the constructor returns, so the form opens over a store
        // that is blocked from the start.
        QVERIFY(store->error());
        auto scene = formScene(*store);
        QVERIFY(scene);
        QQuickItem* storeError = scene->find(QStringLiteral("storeError"));
        QVERIFY(storeError->isVisible());
        QCOMPARE(storeError->property("text").toString(), *store->error());
        fill(*scene, QStringLiteral("New"), false, deadHttp, false, {}, QString());
        QVERIFY(scene->click(QStringLiteral("saveButton")));
        // The two texts are separate: formError explains why Save did nothing, while storeError
        // goes on showing the load error.
        QCOMPARE(scene->find(QStringLiteral("formError"))->property("text").toString(),
                 QLatin1String(ConnectorStore::blockedFailure));
        QVERIFY(storeError->isVisible());
        // Compared byte for byte, so even rewriting the same two connectors in another layout
        // would fail.
        QCOMPARE(fileBytes(file.fileName()), bytes);
        scene->screenshots(QStringLiteral("form-refused-file"));
    }
};

ORMIVA_TEST_MAIN(ConnectorFormTest)
#include "connector_form_test.moc"
