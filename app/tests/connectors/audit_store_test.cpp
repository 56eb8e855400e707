#include <QtTest>

#include "connectors/AuditStore.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

ConnectorCall call(int index) {
    return ConnectorCall::make(QStringLiteral("Docs"), QStringLiteral("tool-%1").arg(index), QStringLiteral("Chat"),
                               ConnectorCall::Ok{index}, QStringLiteral("E%1").arg(index), 800000000.5 + index);
}

QList<ConnectorCall> calls(int from, int count) {
    QList<ConnectorCall> list;
    for (int index = from; index < from + count; ++index) list.append(call(index));
    return list;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class AuditStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch_;
    QString dataDir() const { return scratch_->path(); }
    QString file() const { return scratch_->filePath(QStringLiteral("connector-audit.json")); }

private slots:
    void init() { scratch_ = std::make_unique<QTemporaryDir>(); }

    void firstRunIsEmptyAndRecordsCreateTheFile() {
        const QString nested = scratch_->filePath(QStringLiteral("a/b"));
        AuditStore audit(nested);
        QVERIFY(audit.calls().isEmpty());
        QVERIFY(!audit.error());
        QSignalSpy changed(&audit, &AuditStore::callsChanged);
        audit.record(call(1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ConnectorCall::decodeList(contents(nested + QStringLiteral("/connector-audit.json"))), calls(1, 1));
        QCOMPARE(QFile::permissions(nested + QStringLiteral("/connector-audit.json")),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void keepsTheNewest200() {
        writeFile(file(), ConnectorCall::encodeList(calls(0, 250)));
        AuditStore audit(dataDir());
        QCOMPARE(audit.calls(), calls(50, 200));
        QVERIFY(!audit.error());
        audit.record(call(250));
        QCOMPARE(audit.calls(), calls(51, 200));
        QCOMPARE(ConnectorCall::decodeList(contents(file())), calls(51, 200));
        QCOMPARE(AuditStore(dataDir()).calls(), calls(51, 200));
    }

    // An unreadable log is kept under a name that says so, then the first record starts a new one.
    void unreadableLogIsKeptAside() {
        const QByteArray unreadable = R"([{"id":"E","at":1,"connector":"c","tool":"t","laneTitle":"l","outcome":{}}])";
        writeFile(file(), unreadable);
        AuditStore audit(dataDir());
        QVERIFY(audit.calls().isEmpty());
        QCOMPARE(audit.error(), std::optional<QString>(QStringLiteral("Could not read connector activity")));
        QCOMPARE(contents(file()), unreadable);
        audit.record(call(1));
        QVERIFY(!audit.error());
        QCOMPARE(ConnectorCall::decodeList(contents(file())), audit.calls());
        const QStringList kept = QDir(dataDir()).entryList({QStringLiteral("connector-audit.unreadable-*.json")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(contents(QDir(dataDir()).filePath(kept.first())), unreadable);
        audit.record(call(2));
        QCOMPARE(QDir(dataDir()).entryList({QStringLiteral("connector-audit.unreadable-*.json")}), kept);
    }

    void failedSaveKeepsTheEntryForTheNextOne() {
        AuditStore audit(dataDir());
        QVERIFY(QDir().mkpath(file()));  // a folder where the file should be
        QSignalSpy errorChanged(&audit, &AuditStore::errorChanged);
        audit.record(call(1));
        QCOMPARE(audit.error(), std::optional<QString>(QStringLiteral("Could not save connector activity")));
        QCOMPARE(audit.calls(), calls(1, 1));
        QVERIFY(QDir().rmdir(file()));
        audit.record(call(2));
        QVERIFY(!audit.error());
        QCOMPARE(errorChanged.count(), 2);
        QCOMPARE(ConnectorCall::decodeList(contents(file())), calls(1, 2));
    }
};

ORMIVA_TEST_GUILESS_MAIN(AuditStoreTest)
#include "audit_store_test.moc"
