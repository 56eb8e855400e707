/*
 * Drives ConnectorStore through connecting, listing tools, disconnecting and signing in, against
 * real child processes and a local HTTP server. Each test gets a fresh scratch folder from init()
 * and builds its store inside it, so the connector data and the mail program of one test do not
 * reach the next. Most tests add a connector, call ready() and then compare the answer with the
 * published status and the store's own tables of clients and sign-in processes. The mail tests put
 * a shell script in the programs folder, and its auth-mode file decides how a sign-in ends.
 */
#include <QtTest>

#include "connectors/MCPHTTPUpstream.h"
#include "connectors/MCPStdioUpstream.h"
#include "connectors/MCPTestSupport.h"
#include "connectors/StoreTestSupport.h"
#include "support/ProcessGone.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <csignal>

// Runs in a private D-Bus session with its own gnome-keyring (tests/support/private-keyring.sh).
namespace {

using Kind = ConnectorStore::Status::Kind;
using Tools = QList<MCPToolDescriptor>;

// Truncate lets a test replace a file written earlier, as with auth-mode. The permissions are set
// after the file is closed, so they hold for a file that already existed too, such as the mail
// program that first lacks its execute bit.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// A missing file and an empty one both read as empty, so callers can poll until something is
// there. Trimming removes the newline that echo leaves after the pid.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

}  // namespace

class ConnectorConnectTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;

    QString programs() const { return scratch_->filePath(QStringLiteral("programs")); }
    // The store works in paths under scratch_, so it must be gone before init() replaces the
    // folder. Each test keeps its store in a local variable for that reason.
    std::unique_ptr<ConnectorStore> makeStore() {
        return std::make_unique<ConnectorStore>(scratch_->filePath(QStringLiteral("data")),
                                                ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                                KeychainSecretStore::shared(), programs());
    }
    // Turns the callback of ready() into a return value. With refresh false a listing the store
    // already holds may answer; with true the server is asked again.
    static MCPResult<Tools> awaitReady(ConnectorStore& store, const QString& id, bool refresh) {
        return awaitResult<Tools>([&](MCPDone<Tools> done) { store.ready(id, refresh, false, std::nullopt, done); });
    }
    // Any word other than "stdio" selects the HTTP server, so the row names must be spelled
    // exactly.
    static Connector connectorFor(const QString& transport, const EverythingHttpServer& http) {
        return transport == QLatin1String("stdio") ? everythingStdio(QStringLiteral("Everything"))
                                                   : plainHttp(QStringLiteral("Everything"), http.url());
    }
    // Something that changes when a new handshake is made on the same client: the HTTP session id,
    // or the child's process group.
    static QByteArray handshakeMark(MCPUpstream* client) {
        // The client must be one of the two upstream kinds and not null, since the second cast is
        // used without a check. An HTTP client without a session id gives an empty mark.
        if (auto* http = qobject_cast<MCPHTTPUpstream*>(client)) return http->sessionId().value_or(QByteArray());
        return QByteArray::number(qobject_cast<MCPStdioUpstream*>(client)->processGroup());
    }

    // A mail program in the test's programs folder: "auth" does what the file auth-mode says ("ok",
    // "fail", anything else: waits), after writing its pid to auth-pid; without arguments it serves
    // the everything server.
    void installMailProgram(const QByteArray& mode) {
        QVERIFY(QDir().mkpath(programs()));
        writeFile(programs() + QStringLiteral("/auth-mode"), mode, QFile::ReadOwner | QFile::WriteOwner);
        // The pid is written before the mode is read, and exec keeps that pid, so auth-pid names
        // the sleeping process itself and the tests can watch it end. The mode is read at each
        // run, so rewriting auth-mode changes the next sign-in without installing the program
        // again. For serving, exec puts node in the shell's place, directly on its standard input
        // and output.
        const QByteArray script = "#!/bin/sh\n"
                                  "here=$(dirname \"$0\")\n"
                                  "if [ \"$1\" = auth ]; then\n"
                                  "  echo $$ > \"$here/auth-pid\"\n"
                                  "  mode=$(cat \"$here/auth-mode\")\n"
                                  "  [ \"$mode\" = ok ] && exit 0\n"
                                  "  [ \"$mode\" = fail ] && exit 1\n"
                                  "  exec sleep 600\n"
                                  "fi\n"
                                  "exec node '" +
                                  everythingServerScript().toUtf8() + "' stdio\n";
        writeFile(programs() + QStringLiteral("/qv-gmail"), script,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    // Qt Test calls this before every test function and every data row. Replacing the pointer
    // deletes the previous folder with all it held.
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    void everythingServerConnectsOnce_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("http") << "http";
    }
    // Two quick ready calls share one connect; a cached listing sends nothing; a refresh lists again
    // on the same connection.
    void everythingServerConnectsOnce() {
        QFETCH(QString, transport);
        // Started for both rows, though only "http" talks to it. It is declared before the store
        // so that it outlives the store's connection to it.
        EverythingHttpServer http;
        auto store = makeStore();
        const Connector connector = connectorFor(transport, http);
        store->add(connector, {});
        StatusTrail trail(*store, connector.id);

        std::optional<MCPResult<Tools>> first;
        std::optional<MCPResult<Tools>> second;
        // Both calls are made before the event loop runs again, so the second arrives while the
        // first connect is still under way.
        store->ready(connector.id, false, false, std::nullopt, [&](MCPResult<Tools> tools) { first.emplace(tools); });
        store->ready(connector.id, false, false, std::nullopt, [&](MCPResult<Tools> tools) { second.emplace(tools); });
        QVERIFY(QTest::qWaitFor([&] { return first && second; }, 60000));
        QVERIFY2(first->ok(), qPrintable(failureText(*first)));
        QVERIFY(second->ok());
        QCOMPARE(first->value(), second->value());
        QVERIFY(first->value().size() > 5);
        // One connecting and one connected for two calls: a second connect would have added its
        // own pair to the trail.
        QCOMPARE(trail.kinds, (QList<Kind>{Kind::connecting, Kind::connected}));
        QCOMPARE(store->status().value(connector.id), ConnectorStore::Status::connected(int(first->value().size())));
        QCOMPARE(store->clients_.size(), 1);
        MCPUpstream* client = store->clients_.value(connector.id);
        // The pointer alone would not reveal a new handshake made by the same client, so the mark
        // is kept for the comparison after the refresh.
        const QByteArray mark = handshakeMark(client);

        const MCPResult<Tools> cached = awaitReady(*store, connector.id, false);
        QCOMPARE(cached.value(), first->value());
        // Still the two entries from the first connect, so the cached answer did not pass through
        // connecting.
        QCOMPARE(trail.kinds.size(), 2);

        const MCPResult<Tools> refreshed = awaitReady(*store, connector.id, true);
        QVERIFY2(refreshed.ok(), qPrintable(failureText(refreshed)));
        // A refresh is visible as a second connecting and connected pair, although the client and
        // its handshake stay the same.
        QCOMPARE(trail.kinds, (QList<Kind>{Kind::connecting, Kind::connected, Kind::connecting, Kind::connected}));
        QCOMPARE(store->clients_.value(connector.id), client);
        QCOMPARE(handshakeMark(client), mark);
        store->shutdown();
    }

    // Runs the same two transports by calling the other test's data slot, so a row added there
    // runs here too.
    void disconnectDuringAConnectChangesNothing_data() { everythingServerConnectsOnce_data(); }
    void disconnectDuringAConnectChangesNothing() {
        QFETCH(QString, transport);
        EverythingHttpServer http;
        auto store = makeStore();
        const Connector connector = connectorFor(transport, http);
        store->add(connector, {});
        std::optional<MCPResult<Tools>> waiting;
        store->ready(connector.id, false, false, std::nullopt, [&](MCPResult<Tools> tools) { waiting.emplace(tools); });
        // The status is already connecting when ready() returns, before the event loop has run.
        // The disconnect below therefore falls in the middle of the connect.
        QCOMPARE(store->status().value(connector.id).kind, Kind::connecting);
        store->disconnect(connector.id);
        QVERIFY(QTest::qWaitFor([&] { return waiting.has_value(); }, 60000));
        // The caller that was waiting still gets its answer, as a failure; a disconnect must not
        // leave a callback unanswered.
        QVERIFY(!waiting->ok());
        QCOMPARE(store->status().value(connector.id).kind, Kind::disconnected);
        QVERIFY(!store->tools().contains(connector.id));
        // Nothing may stay behind for this id in either table, and the fresh connect that follows
        // starts from that state.
        QVERIFY(!store->connecting_.contains(connector.id) && !store->generations_.contains(connector.id));

        // The next use connects afresh.
        const MCPResult<Tools> again = awaitReady(*store, connector.id, false);
        QVERIFY2(again.ok(), qPrintable(failureText(again)));
        QCOMPARE(store->status().value(connector.id).kind, Kind::connected);
        store->shutdown();
    }

    // Refusals that change nothing and send nothing.
    void refusedConnects() {
        auto store = makeStore();
        Connector disabled = everythingStdio(QStringLiteral("Off"));
        disabled.enabled = false;
        store->add(disabled, {});
        QCOMPARE(failureText(awaitReady(*store, disabled.id, false)),
                 QStringLiteral("Connector is disabled or removed"));
        // An id the store has never seen gets the same answer as a disabled connector.
        QCOMPARE(failureText(awaitReady(*store, freshId(), false)), QStringLiteral("Connector is disabled or removed"));

        const Connector signedOut = everythingStdio(QStringLiteral("Signed out"));
        store->add(signedOut, {});
        // The status is set by hand, with no server behind it that asks for a sign-in. It is
        // enough by itself to make ready() refuse, and the refusal leaves it in place.
        store->setStatus(signedOut.id, ConnectorStore::Status::of(Kind::needsSignIn));
        QCOMPARE(failureText(awaitReady(*store, signedOut.id, false)), QStringLiteral("Sign in again"));
        QCOMPARE(store->status().value(signedOut.id).kind, Kind::needsSignIn);
        // Covers all three refusals: none of them created a client.
        QVERIFY(store->clients_.isEmpty());
    }

    // An environment secret reaches the child; a missing one fails the connect.
    void environmentSecrets() {
        auto store = makeStore();
        Connector connector = everythingStdio(QStringLiteral("Env"));
        std::get<Connector::Stdio>(connector.transport).env = {{QStringLiteral("TOKEN"), QStringLiteral("t")}};
        store->add(connector, {});
        // Read from the stored record, because adding gives it the reference under "env:" and the
        // variable's name, while the local copy has none. The value is the keyring account that is
        // deleted below.
        const QString account = store->connectors().first().secretRefs.value(QStringLiteral("env:TOKEN"));
        QVERIFY(awaitReady(*store, connector.id, false).ok());
        // The disconnect has to come first: with the connection still open, ready() could answer
        // from the cached listing and never look for the secret.
        store->disconnect(connector.id);
        ConnectorStore::deleteSecret(store->keychain(), account);
        QCOMPARE(failureText(awaitReady(*store, connector.id, false)),
                 QStringLiteral("Connector secret is unavailable in the system keyring"));
        QCOMPARE(store->status().value(connector.id), ConnectorStore::Status::failed(QStringLiteral(
                                                          "Connector secret is unavailable in the system keyring")));
    }

    void switchingOffOrRemovingGivesTheServerItsGrace_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("switched off") << false;
        QTest::newRow("removed") << true;
    }
    // The command's process group gets its grace after SIGTERM (this server ignores it), then ends.
    void switchingOffOrRemovingGivesTheServerItsGrace() {
        QFETCH(bool, remove);
        auto store = makeStore();
        Connector connector = commandConnector(QStringLiteral("Stubborn"));
        // The helper's command is replaced by the Python fixture, and its argument "stubborn"
        // selects the behaviour that ignores SIGTERM.
        connector.transport =
            Connector::Stdio{QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/mcp_stdio_server.py"),
                             {QStringLiteral("stubborn")},
                             {}};
        store->add(connector, {});
        const MCPResult<Tools> ready = awaitReady(*store, connector.id, false);
        QVERIFY2(ready.ok(), qPrintable(failureText(ready)));
        // Taken now because the client leaves the store's table as soon as the connector is
        // switched off or removed.
        const qint64 group = qobject_cast<MCPStdioUpstream*>(store->clients_.value(connector.id))->processGroup();
        QVERIFY(group > 0);
        if (remove) {
            store->remove(connector);
        } else {
            connector.enabled = false;
            store->update(connector);
        }
        QVERIFY(store->clients_.isEmpty());
        // Objects released with deleteLater() normally wait for the event loop. Delivering those
        // deletions here shows that the process group outlives even the client object, so its
        // grace does not depend on that object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Checked before the loop runs again: the group must still be alive here, and the wait
        // below then sees it end.
        QVERIFY(!processGone(group));
        QVERIFY(QTest::qWaitFor([&] { return processGone(group); }, 60000));
    }

    // Goes through three states of the programs folder: absent, holding a file without the execute
    // bit, and holding an executable one. The first two give the same message; "ok" in the last
    // means that no failure was raised.
    void mailProgramLocation() {
        const QString missing = QStringLiteral("Gmail connector is not bundled in this build");
        QCOMPARE(failureOf([&] { ConnectorStore::builtinURL(programs(), BuiltinKind::gmail); }), missing);
        QVERIFY(QDir().mkpath(programs()));
        writeFile(programs() + QStringLiteral("/qv-gmail"), "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(failureOf([&] { ConnectorStore::builtinURL(programs(), BuiltinKind::gmail); }), missing);
        installMailProgram("ok");
        QCOMPARE(failureOf([&] { ConnectorStore::builtinURL(programs(), BuiltinKind::gmail); }), QStringLiteral("ok"));
    }

    // "auth" exiting 0 signs in and connects the program's server; adding again while it runs
    // starts nothing more.
    void mailSignInConnects() {
        // "wait" is neither "ok" nor "fail", so the sign-in sleeps and the test can look at the
        // store while it is running.
        installMailProgram("wait");
        auto store = makeStore();
        store->addBuiltin(BuiltinKind::gmail);
        QCOMPARE(store->connectors().size(), 1);
        const Connector mail = store->connectors().first();
        QCOMPARE(mail.name, QStringLiteral("Gmail"));
        QVERIFY(std::holds_alternative<Connector::Builtin>(mail.transport));
        QCOMPARE(mail.writePolicy, Connector::WritePolicy::ask);
        QCOMPARE(mail.icon, std::optional<QString>(QStringLiteral("brand:gmail")));
        QCOMPARE(mail.source, std::optional<Connector::Source>(Connector::Catalog{QStringLiteral("gmail")}));
        QCOMPARE(store->status().value(mail.id).kind, Kind::connecting);
        // A filled auth-pid proves that the script has started; the status alone is set before
        // that.
        QVERIFY(QTest::qWaitFor([&] { return !contents(programs() + QStringLiteral("/auth-pid")).isEmpty(); }, 60000));
        const qint64 firstRun = contents(programs() + QStringLiteral("/auth-pid")).toLongLong();
        store->addBuiltin(BuiltinKind::gmail);
        QCOMPARE(store->authProcesses_.size(), 1);
        // A connector that is still signing in refuses ready() at once instead of letting the
        // caller wait for the sign-in.
        QCOMPARE(failureText(awaitReady(*store, mail.id, false)),
                 QStringLiteral("Connector authentication is still running"));

        // Signed in: the sleeping run is ended by hand, as if it had finished well.
        writeFile(programs() + QStringLiteral("/auth-mode"), "ok", QFile::ReadOwner | QFile::WriteOwner);
        // Disconnecting ends the sleeping sign-in but keeps the record. The next addBuiltin()
        // starts a new run for the same id, which reads "ok" and exits 0.
        store->disconnect(mail.id);
        QVERIFY(QTest::qWaitFor([&] { return processGone(firstRun); }, 60000));
        store->addBuiltin(BuiltinKind::gmail);
        // The test makes no ready() call here: a successful sign-in goes on to connect by itself.
        QVERIFY(QTest::qWaitFor([&] { return store->status().value(mail.id).kind == Kind::connected; }, 60000));
        QVERIFY(store->tools().value(mail.id).size() > 5);
        QVERIFY(store->authProcesses_.isEmpty());
        store->shutdown();
    }

    // A sign-in that exits with 1 leaves the connector in the list with a failed status, so the
    // failure can be shown on it.
    void mailSignInFails() {
        installMailProgram("fail");
        auto store = makeStore();
        store->addBuiltin(BuiltinKind::gmail);
        const QString id = store->connectors().first().id;
        QVERIFY(QTest::qWaitFor([&] { return store->status().value(id).kind == Kind::failed; }, 60000));
        QCOMPARE(store->status().value(id).failure, QStringLiteral("Gmail authentication failed"));
        QCOMPARE(store->connectors().size(), 1);
    }

    void mailRemovedWhileSigningIn() {
        installMailProgram("wait");
        auto store = makeStore();
        store->addBuiltin(BuiltinKind::gmail);
        const Connector mail = store->connectors().first();
        QVERIFY(QTest::qWaitFor([&] { return !contents(programs() + QStringLiteral("/auth-pid")).isEmpty(); }, 60000));
        // The pid is read before the removal, since it is the only handle the test has on the
        // sign-in process.
        const qint64 pid = contents(programs() + QStringLiteral("/auth-pid")).toLongLong();
        // Created after the connecting status was set, so it records only what the removal and the
        // program's end cause.
        StatusTrail trail(*store, mail.id);
        store->remove(mail);
        QVERIFY(QTest::qWaitFor([&] { return processGone(pid); }, 60000));
        QVERIFY(store->connectors().isEmpty());
        // The program's end, delivered after the removal, sets nothing.
        QTRY_VERIFY_WITH_TIMEOUT(store->authProcesses_.isEmpty() && store->findChildren<QProcess*>().isEmpty(), 60000);
        // The single disconnected comes from the removal. A failed status here would mean that the
        // killed program's exit was still handled for a connector that no longer exists.
        QCOMPARE(trail.kinds, QList<Kind>{Kind::disconnected});
    }

    // The programs folder is never created here. The connector is added all the same, and the
    // reason goes into its own status while the store-wide error stays empty.
    void mailProgramMissing() {
        auto store = makeStore();
        store->addBuiltin(BuiltinKind::gmail);
        QCOMPARE(store->connectors().size(), 1);
        QCOMPARE(store->status().value(store->connectors().first().id),
                 ConnectorStore::Status::failed(QStringLiteral("Gmail connector is not bundled in this build")));
        QCOMPARE(store->error(), std::nullopt);
    }

    // The opposite of a missing program: a name already in use keeps the built-in connector from
    // being added, so there is no record to carry a status and the message goes to the store's
    // error. The user's connector stays.
    void mailNameTakenByAUserConnector() {
        auto store = makeStore();
        store->add(everythingStdio(QStringLiteral("Gmail")), {});
        store->addBuiltin(BuiltinKind::gmail);
        QCOMPARE(store->connectors().size(), 1);
        QCOMPARE(store->error(),
                 std::optional<QString>(QStringLiteral("Use a unique connector name with letters or numbers")));
    }
};

ORMIVA_TEST_GUILESS_MAIN(ConnectorConnectTest)

#include "connector_connect_test.moc"
