/*
 * Checks how connector secrets are kept in the desktop keyring, by driving ConnectorStore's static
 * secret functions and KeychainSecretStore against the Secret Service on the session bus.
 * SecretTool plays the part of another program: it plants items and looks them up, so the results
 * do not rest on the tested code agreeing with itself. FailingKeyring stands in where a write or a
 * removal has to fail. The cases share one keyring and keep apart by taking a fresh id for their
 * accounts. Order matters at the end, because the last case locks the collection the others write
 * to.
 */
#include <QtTest>

#include "connectors/ConnectorStore.h"
#include "connectors/ConnectorTestSupport.h"
#include "support/TestRegistry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

// Runs in a private D-Bus session with its own gnome-keyring (tests/support/private-keyring.sh).
namespace {

// The service name older items are planted under. Reading, writing or deleting through
// ConnectorStore must leave nothing here unless a step failed, so an empty lookup under this name
// is the sign that an item was moved or removed.
const QString legacy = QStringLiteral("dev.kelvaran.connectors");

// The expected service comes from the code under test, which is good enough elsewhere only because
// serviceOfAccount() pins its results to literal strings.
QString serviceOf(const QString& account) { return ConnectorStore::secretService(account); }

// Sends one blocking call and returns the reply as it came. An error arrives as a message of
// another type, not as an exception, so callers check for ReplyMessage before they use the
// arguments.
QDBusMessage secretService(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

}  // namespace

class ConnectorSecretsTest : public QObject {
    Q_OBJECT

    SecretStore& keyring() { return *keyring_; }
    std::shared_ptr<KeychainSecretStore> keyring_ = KeychainSecretStore::shared();

private slots:
    // An account of the form id:rest is filed under its id, so the header and environment rows
    // both give C1. In oauth:C1:tokens the id is the middle piece. The other accounts that begin
    // with oauth: are used whole, and an empty account leaves the bare prefix.
    void serviceOfAccount_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("service");
        QTest::newRow("token set") << "oauth:C1:tokens" << "app.ormiva.connector.C1";
        QTest::newRow("registration") << "oauth:issuer:abc" << "app.ormiva.connector.oauth:issuer:abc";
        QTest::newRow("header") << "C1:authorization" << "app.ormiva.connector.C1";
        QTest::newRow("environment") << "C1:env:API_KEY" << "app.ormiva.connector.C1";
        // The first three pieces match the token form, but the fourth must break the match; taking
        // the middle piece here would file the item under C1.
        QTest::newRow("four pieces") << "oauth:C1:tokens:x" << "app.ormiva.connector.oauth:C1:tokens:x";
        QTest::newRow("oauth, other end") << "oauth:C1:secret" << "app.ormiva.connector.oauth:C1:secret";
        QTest::newRow("no colon") << "C1" << "app.ormiva.connector.C1";
        QTest::newRow("empty") << "" << "app.ormiva.connector.";
    }

    void serviceOfAccount() {
        QFETCH(QString, account);
        QFETCH(QString, service);
        QCOMPARE(ConnectorStore::secretService(account), service);
        // query() has to name the same service as secretService(), or a lookup built from one
        // would miss an item stored with the other.
        QCOMPARE(ConnectorStore::query(account).service, service);
        QCOMPARE(ConnectorStore::query(account).account, account);
    }

    // What we write, another program reads under the same service and account, and the other way round.
    void anotherProgramSeesTheSameItems() {
        const QString account = freshId() + QStringLiteral(":x-api-key");
        // The accented letter is a single unit in the QString and the two bytes C3 A9 in the
        // keyring, which pins the stored form to UTF-8.
        ConnectorStore::setSecret(keyring(), QStringLiteral("k-\u00E9 123"), account);
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::optional<QByteArray>("k-\xC3\xA9 123"));
        // The second write must replace the item. If it added another one, a lookup could still
        // find the first value.
        ConnectorStore::setSecret(keyring(), QStringLiteral("k-2"), account);
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::optional<QByteArray>("k-2"));
        QCOMPARE(ConnectorStore::optionalSecret(keyring(), account), std::optional<QString>(QStringLiteral("k-2")));

        const QString theirs = freshId() + QStringLiteral(":env:TOKEN");
        QVERIFY(SecretTool::store(serviceOf(theirs), theirs, "t-456"));
        QCOMPARE(ConnectorStore::optionalSecret(keyring(), theirs), std::optional<QString>(QStringLiteral("t-456")));
        // An account that was never written gives nullopt and no exception, so callers can tell an
        // absent secret from an unreadable one.
        QCOMPARE(ConnectorStore::optionalSecret(keyring(), freshId()), std::nullopt);
    }

    // With nothing under the account's own service, the read falls back to the legacy one, copies
    // the value over and removes the old item. The caller gets the value from that same read.
    void legacyItemMovesOnFirstRead() {
        const QString account = freshId() + QStringLiteral(":authorization");
        QVERIFY(SecretTool::store(legacy, account, "Bearer old"));
        QCOMPARE(ConnectorStore::optionalSecret(keyring(), account),
                 std::optional<QString>(QStringLiteral("Bearer old")));
        QCOMPARE(SecretTool::lookup(legacy, account), std::nullopt);
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::optional<QByteArray>("Bearer old"));
        // Only the new item is left by now, so this read shows that the move did not just answer
        // once.
        QCOMPARE(ConnectorStore::optionalSecret(keyring(), account),
                 std::optional<QString>(QStringLiteral("Bearer old")));
    }

    // The account has the oauth:ID:tokens form, so this also covers a move to a service named
    // after the middle piece. After the write, only the new value may be left under either
    // service.
    void legacyItemMovesBeforeAWrite() {
        const QString account = QStringLiteral("oauth:") + freshId() + QStringLiteral(":tokens");
        QVERIFY(SecretTool::store(legacy, account, "old"));
        ConnectorStore::setSecret(keyring(), QStringLiteral("new"), account);
        QCOMPARE(SecretTool::lookup(legacy, account), std::nullopt);
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::optional<QByteArray>("new"));
    }

    // Migration copies first and removes second; here each of the two steps fails in turn. The
    // order matters: removing first would lose the secret when the copy fails.
    void failedMigrationKeepsTheOriginal() {
        const QString account = freshId() + QStringLiteral(":x-key");
        QVERIFY(SecretTool::store(legacy, account, "kept"));
        // The first set names accounts whose writes fail, the second set, used further down,
        // services whose removals fail.
        FailingKeyring copyFails({account});
        QCOMPARE(failureOf([&] { ConnectorStore::optionalSecret(copyFails, account); }),
                 QStringLiteral("Could not migrate system keyring item (7) \u00B7 The original was kept"));
        QCOMPARE(SecretTool::lookup(legacy, account), std::optional<QByteArray>("kept"));
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::nullopt);

        // Now the copy succeeds and only the removal fails, so the value exists under both
        // services. The first read reports that. The second finds the value under the account's
        // own service and does not try the migration again, which is why it succeeds with the
        // legacy item still in place.
        FailingKeyring legacyStays({}, {legacy});
        QCOMPARE(failureOf([&] { ConnectorStore::optionalSecret(legacyStays, account); }),
                 QStringLiteral("Could not remove the old system keyring item (7) after migration"));
        QCOMPARE(ConnectorStore::optionalSecret(legacyStays, account), std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(SecretTool::lookup(legacy, account), std::optional<QByteArray>("kept"));
        // Deleting clears both services; a legacy item left behind would be migrated back by the
        // next read.
        ConnectorStore::deleteSecret(keyring(), account);
        QCOMPARE(SecretTool::lookup(legacy, account), std::nullopt);
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::nullopt);
    }

    // Bytes that are no text cannot be used as a secret nor overwritten, but can be removed.
    void itemThatIsNoText() {
        const QString account = freshId() + QStringLiteral(":x-key");
        const QString service = serviceOf(account);
        // The byte FF never occurs in UTF-8, so this value cannot become a QString. The explicit
        // length 4 keeps the NUL and the z after it, and the store has to undo the base64 on
        // reading.
        QVERIFY(
            SecretTool::store(service, account, QByteArray("\xff\xfe\x00z", 4).toBase64(), QStringLiteral("base64")));
        const QString unavailable = QStringLiteral("Connector secret is unavailable in the system keyring");
        QCOMPARE(failureOf([&] { ConnectorStore::optionalSecret(keyring(), account); }), unavailable);
        // That even a write of good text is refused shows setSecret() looking at the present item
        // first. The raw read below confirms that the bytes were left alone.
        QCOMPARE(failureOf([&] { ConnectorStore::setSecret(keyring(), QStringLiteral("text"), account); }),
                 unavailable);
        QCOMPARE(keyring().read(service, account).data, QByteArray("\xff\xfe\x00z", 4));
        ConnectorStore::deleteSecret(keyring(), account);
        QCOMPARE(keyring().read(service, account).kind, SecretStore::Result::Kind::notFound);
    }

    // Our own store keeps such bytes whole, and one account never ends up with two items.
    void bytesThatAreNoTextRoundTrip() {
        const QString account = freshId();
        const QString service = serviceOf(account);
        // Text, bytes and text again go to one account. If text and binary items were kept side by
        // side, a later read, or the one after the removal, would come upon a leftover.
        QCOMPARE(keyring().write(service, account, "text").kind, SecretStore::Result::Kind::done);
        const QByteArray bytes("a\x00\xff", 3);
        QCOMPARE(keyring().write(service, account, bytes).kind, SecretStore::Result::Kind::done);
        QCOMPARE(keyring().read(service, account).data, bytes);
        QCOMPARE(keyring().write(service, account, "text again").kind, SecretStore::Result::Kind::done);
        QCOMPARE(keyring().read(service, account).data, QByteArray("text again"));
        // Any result but a failure passes here; the read that follows is what proves the item
        // gone.
        QCOMPARE(keyring().remove(service, account).kind == SecretStore::Result::Kind::failed, false);
        QCOMPARE(keyring().read(service, account).kind, SecretStore::Result::Kind::notFound);
    }

    void deletingAbsentAndDoublyStoredAccounts() {
        // Deleting what was never stored must pass quietly, since an exception here would end the
        // test.
        ConnectorStore::deleteSecret(keyring(), freshId() + QStringLiteral(":nothing"));
        const QString account = freshId() + QStringLiteral(":env:TOKEN");
        QVERIFY(SecretTool::store(serviceOf(account), account, "current"));
        QVERIFY(SecretTool::store(legacy, account, "legacy"));
        ConnectorStore::deleteSecret(keyring(), account);
        QCOMPARE(SecretTool::lookup(serviceOf(account), account), std::nullopt);
        QCOMPARE(SecretTool::lookup(legacy, account), std::nullopt);
        // Both services are empty by now, yet the refused removal is still reported: a keyring
        // that fails is not taken for an item that is absent.
        FailingKeyring removalFails({}, {serviceOf(account)});
        QCOMPARE(failureOf([&] { ConnectorStore::deleteSecret(removalFails, account); }),
                 QStringLiteral("Could not remove connector secret from the system keyring"));
    }

    void failedWritesSayWhetherTheItemExisted() {
        const QString account = freshId() + QStringLiteral(":x-key");
        // The same failing write is met twice. With no item for the account the message says save,
        // and once v is stored it says update.
        FailingKeyring writesFail({account});
        QCOMPARE(failureOf([&] { ConnectorStore::setSecret(writesFail, QStringLiteral("v"), account); }),
                 QStringLiteral("Could not save connector secret in the system keyring"));
        ConnectorStore::setSecret(keyring(), QStringLiteral("v"), account);
        QCOMPARE(failureOf([&] { ConnectorStore::setSecret(writesFail, QStringLiteral("w"), account); }),
                 QStringLiteral("Could not update connector secret in the system keyring"));
        // The failed update must not cost the old value: v is still there, not w and not nothing.
        QCOMPARE(ConnectorStore::optionalSecret(keyring(), account), std::optional<QString>(QStringLiteral("v")));
        ConnectorStore::deleteSecret(keyring(), account);
    }

    // Items read together answer as each read alone; what only a read alone can answer (a missing or
    // legacy item, an account stored twice, a text item whose bytes are not UTF-8) is left to it,
    // and nothing is moved meanwhile.
    void readingTogetherLeavesOutWhatOnlyAReadAloneAnswers() {
        const QString id = freshId();
        // Every account is id:name with the same id, so one service covers the whole batch.
        const auto account = [&](const char* name) { return id + QLatin1Char(':') + QLatin1String(name); };
        const QString service = serviceOf(account("text"));
        QCOMPARE(keyring().write(service, account("text"), "k-\xC3\xA9 1").kind, SecretStore::Result::Kind::done);
        QCOMPARE(keyring().write(service, account("bytes"), QByteArray("\xff\xfe\x00z", 4)).kind,
                 SecretStore::Result::Kind::done);
        QVERIFY(SecretTool::store(legacy, account("legacy"), "old"));
        // Planted once as text and once as base64, the account ends up with two items, and the
        // batch must not choose between them.
        QVERIFY(SecretTool::store(service, account("twice"), "as text"));
        QVERIFY(
            SecretTool::store(service, account("twice"), QByteArray("encoded").toBase64(), QStringLiteral("base64")));
        // These bytes are planted as text although they are not UTF-8, unlike the bytes item,
        // which our own store wrote and the batch must return.
        QVERIFY(SecretTool::store(service, account("not UTF-8"), "k-\xff\xfe 1"));

        const QStringList accounts{account("text"),   account("bytes"), account("missing"),
                                   account("legacy"), account("twice"), account("not UTF-8")};
        QList<SecretStore::Item> items;
        for (const QString& name : accounts) items.append({service, name});
        const std::map<SecretStore::Item, QByteArray> together = keyring_->readTogether(items);
        // Six accounts are asked for and two may come back; a key that is missing tells the caller
        // to read that account alone. The expected values come from single reads, and the literal
        // check after the comparison guards against both ways being wrong alike.
        const std::map<SecretStore::Item, QByteArray> expected{
            {{service, account("text")}, keyring().read(service, account("text")).data},
            {{service, account("bytes")}, keyring().read(service, account("bytes")).data}};
        QCOMPARE(together, expected);
        QCOMPARE(together.at({service, account("bytes")}), QByteArray("\xff\xfe\x00z", 4));
        QCOMPARE(SecretTool::lookup(legacy, account("legacy")), std::optional<QByteArray>("old"));
        for (const QString& name : accounts) ConnectorStore::deleteSecret(keyring(), name);
    }

    // Last: the login collection stays locked for the rest of this keyring's life.
    void lockedCollectionRefusesReads() {
        const QString account = freshId() + QStringLiteral(":x-key");
        ConnectorStore::setSecret(keyring(), QStringLiteral("locked away"), account);
        // The path of the login collection is not assumed but asked for through the alias default.
        const QDBusMessage alias = secretService(QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        QCOMPARE(alias.type(), QDBusMessage::ReplyMessage);
        const QDBusObjectPath collection = alias.arguments().value(0).value<QDBusObjectPath>();
        // Lock expects an array of object paths. The typed list inside the QVariant gives that
        // signature; a plain QVariantList would be sent as an array of variants.
        const QDBusMessage locked =
            secretService(QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
        QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(
            failureOf([&] { ConnectorStore::optionalSecret(keyring(), account); }),
            QStringLiteral("Could not read system keyring item (4) \u00B7 Unlock the system keyring and try again"));
        // A batch read reports no reason: the locked item is left out just like a missing one, and
        // the message comes from the single read above.
        QVERIFY(keyring_->readTogether({{serviceOf(account), account}}).empty());
    }
};

ORMIVA_TEST_GUILESS_MAIN(ConnectorSecretsTest)
#include "connector_secrets_test.moc"
