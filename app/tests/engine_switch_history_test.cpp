/*
 * Pins how a lane's engine switch history is kept on disk: which lane ids yield a path, the exact
 * bytes it is encoded to, what decoding refuses, and how writing and reading behave on a real
 * folder. A missing file reads as nullopt, while malformed content or a folder that cannot be made
 * throws SwitchHistoryError, so callers can tell "no history yet" from "history damaged". Tests
 * that touch the disk take their path from pathFor under a fixture root of their own.
 */
#include <QFile>
#include <QtTest>

#include "EngineSwitchHistory.h"
#include "TreeFixture.h"

namespace {

const QString kLane = QStringLiteral("0F8C6A2E-3B1D-4C5E-9A7F-112233445566");

// The context holds line feeds, quotes, a slash and non-ASCII letters, so the round trip also
// covers JSON escaping and UTF-8.
SwitchHistory sample() {
    return {{{"engine-switch-A", 2, "codex", 3}, {"engine-switch-B", 5, "claude", 1}},
            QStringLiteral("## Earlier conversation\n\n> **You**\n> \"quoted\" / ünïcode")};
}

}  // namespace

class EngineSwitchHistoryTest : public QObject {
    Q_OBJECT

private slots:
    // The id becomes part of a file name, so anything beyond the bare UUID must be refused. QUuid
    // parses the braced form too, and a regular expression ending in $ accepts a trailing line
    // feed; these rows rule out both shortcuts.
    void onlyAUuidBuildsAPath_data() {
        QTest::addColumn<QString>("laneId");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("upper case") << kLane << true;
        QTest::newRow("lower case") << kLane.toLower() << true;
        QTest::newRow("parent folder") << "../../etc/passwd" << false;
        QTest::newRow("uuid then a path") << kLane + "/../x" << false;
        QTest::newRow("braces") << "{" + kLane + "}" << false;
        QTest::newRow("trailing line feed") << kLane + "\n" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyAUuidBuildsAPath() {
        QFETCH(QString, laneId);
        QFETCH(bool, accepted);
        const std::optional<QString> path = SwitchHistoryFile::pathFor("/data", laneId);
        QCOMPARE(path.has_value(), accepted);
        // The id is used as given: a lower-case id gives a lower-case file name.
        if (accepted) QCOMPARE(*path, "/data/engine-switches/" + laneId + ".json");
    }

    void theFileIsCompactWithKeysInOrder() {
        const SwitchHistory history{{{"engine-switch-A", 2, "codex", 3}}, "ctx"};
        // Compared as bytes, because QJsonObject would sort the keys and put "context" before
        // "rows".
        QCOMPARE(SwitchHistoryFile::encode(history),
                 QByteArray(R"({"rows":[{"id":"engine-switch-A","afterItemCount":2,"engine":"codex","turns":3}],"context":"ctx"})"));
        // Reading does not depend on the order of the keys.
        QCOMPARE(SwitchHistoryFile::decode(
                     R"({"context":"ctx","rows":[{"turns":3,"engine":"codex","afterItemCount":2,"id":"engine-switch-A"}]})"),
                 history);
    }

    void writtenFilesReadBackOwnerOnly() {
        TreeFixture data;
        const QString path = *SwitchHistoryFile::pathFor(data.root(), kLane);
        QCOMPARE(SwitchHistoryFile::read(path), std::nullopt);
        SwitchHistoryFile::write(path, sample());
        QCOMPARE(SwitchHistoryFile::read(path), std::optional(sample()));
        // On Unix, Qt reports the current user's rights next to the owner's, so mode 0600 shows as
        // four flags.
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                               QFileDevice::WriteUser);
        QCOMPARE(QDir(data.path("engine-switches")).entryList(QDir::Files), QStringList{kLane + ".json"});
    }

    void aFolderThatCannotBeMadeThrows() {
        TreeFixture data;
        // A plain file takes the folder's name, so creating the folder fails whatever rights the
        // test runs with.
        data.file("engine-switches", "a file in the folder's place");
        const QString path = *SwitchHistoryFile::pathFor(data.root(), kLane);
        QVERIFY_THROWS_EXCEPTION(SwitchHistoryError, SwitchHistoryFile::write(path, sample()));
    }

    void unreadableFilesThrow_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"rows\":[");
        QTest::newRow("no object") << QByteArray("[]");
        QTest::newRow("no context") << QByteArray(R"({"rows":[]})");
        // QJsonValue::toInt returns its default for a string or a fraction instead of failing, so
        // types have to be checked before converting; otherwise "3" or 1.5 would load as 0.
        QTest::newRow("turns as a string")
            << QByteArray(R"({"rows":[{"id":"x","afterItemCount":1,"engine":"codex","turns":"3"}],"context":""})");
        QTest::newRow("count as a fraction")
            << QByteArray(R"({"rows":[{"id":"x","afterItemCount":1.5,"engine":"codex","turns":3}],"context":""})");
        QTest::newRow("row without engine")
            << QByteArray(R"({"rows":[{"id":"x","afterItemCount":1,"turns":3}],"context":""})");
        QTest::newRow("row no object") << QByteArray(R"({"rows":[1],"context":""})");
    }

    void unreadableFilesThrow() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(SwitchHistoryError, SwitchHistoryFile::decode(json));
    }
};

QTEST_GUILESS_MAIN(EngineSwitchHistoryTest)
#include "engine_switch_history_test.moc"
