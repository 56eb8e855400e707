/*
 * Checks how a chat's engine switches are saved and brought back. SwitchHistoryFile turns a lane
 * id into a path and a SwitchHistory into JSON and back; ThreadState::recordSwitch writes through
 * it, and restoreSwitchHistory reads from it to put marker notes into the transcript and the
 * carried context into the system prompt. Tests that record or restore on file_ share one path in
 * one fixture, so cleanup() removes that file after each test. Tests about a blocked or unreadable
 * file build a fixture of their own.
 */
#include <QFile>
#include <QtTest>

#include "chatstate/EngineSwitchHistory.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

using SwitchHistory = ThreadState::SwitchHistory;
using Item = ThreadState::Item;

// Upper case on purpose: the lower-case row below then yields a different file name, which shows
// that the id is used as spelled.
const QString kLane = QStringLiteral("0F8C6A2E-3B1D-4C5E-9A7F-112233445566");

// The context mixes line feeds, double quotes, a slash and non-ASCII letters, so a round trip
// through the file covers JSON escaping as well as UTF-8.
SwitchHistory sample() {
    return {{{"engine-switch-A", 2, "codex", 3}, {"engine-switch-B", 5, "claude", 1}},
            QStringLiteral("## Earlier conversation\n\n> **You**\n> \"quoted\" / ünïcode")};
}

// Without an argument the chat has no system prompt at all, which restoring treats differently
// from a prompt with text.
std::unique_ptr<ThreadState> chat(const std::optional<QString>& systemPrompt = std::nullopt) {
    ThreadConfig config;
    config.engine = Engine(Engine::claudeCode);
    config.cwd = QStringLiteral("/srv/app");
    config.systemPrompt = systemPrompt;
    return std::make_unique<ThreadState>(config, WorkspaceInfo{"ws", config.cwd, "app", {}});
}

// Gives one "kind:id" entry per item in transcript order. The table is indexed by item.kind, so
// its order must follow the Item enumerators; a kind added there needs its name here, or the
// lookup runs past the end.
QStringList kindsAndIds(const ThreadState& state) {
    static const char* const kinds[] = {"user", "assistant", "note", "thought", "tool"};
    QStringList result;
    for (const Item& item : state.items()) result.append(QLatin1String(kinds[item.kind]) + ':' + item.id);
    return result;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared and feeds each one from the slot
// of the same name ending in _data.
class EngineSwitchHistoryTest : public QObject {
    Q_OBJECT

    TreeFixture data_;
    // Built from data_, so it must stay declared after it. The optional is dereferenced unchecked,
    // which holds as long as pathFor accepts kLane.
    QString file_ = *SwitchHistoryFile::pathFor(data_.root(), kLane);

private slots:
    // Many tests never create the file; remove() then just returns false, which is ignored here.
    void cleanup() { QFile::remove(file_); }

    void onlyAUuidBuildsAPath_data() {
        QTest::addColumn<QString>("laneId");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("upper case") << kLane << true;
        QTest::newRow("lower case") << kLane.toLower() << true;
        QTest::newRow("parent folder") << "../../etc/passwd" << false;
        QTest::newRow("uuid then a path") << kLane + "/../x" << false;
        // QUuid itself parses the braced form, so accepting whatever it parses would not satisfy
        // this row.
        QTest::newRow("braces") << "{" + kLane + "}" << false;
        // A "$" in a regular expression also matches just before a final line feed, so the
        // pattern's end has to be stricter than that.
        QTest::newRow("trailing line feed") << kLane + "\n" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyAUuidBuildsAPath() {
        QFETCH(QString, laneId);
        QFETCH(bool, accepted);
        const std::optional<QString> path = SwitchHistoryFile::pathFor("/data", laneId);
        QCOMPARE(path.has_value(), accepted);
        if (accepted) QCOMPARE(*path, "/data/engine-switches/" + laneId + ".json");
    }

    void theFileIsCompactWithKeysInOrder() {
        const SwitchHistory history{{{"engine-switch-A", 2, "codex", 3}}, "ctx"};
        // The exact bytes matter. A QJsonObject writes its keys sorted, which would put "context"
        // before "rows" and "afterItemCount" before "id".
        QCOMPARE(
            SwitchHistoryFile::encode(history),
            QByteArray(
                R"({"rows":[{"id":"engine-switch-A","afterItemCount":2,"engine":"codex","turns":3}],"context":"ctx"})"));
        // Reading does not depend on key order, although writing fixes it.
        QCOMPARE(
            SwitchHistoryFile::decode(
                R"({"context":"ctx","rows":[{"turns":3,"engine":"codex","afterItemCount":2,"id":"engine-switch-A"}]})"),
            history);
    }

    void writtenFilesReadBackOwnerOnly() {
        TreeFixture data;
        const QString path = *SwitchHistoryFile::pathFor(data.root(), kLane);
        // A missing file is an ordinary case that reads as no history, whereas a file with bad
        // content throws.
        QCOMPARE(SwitchHistoryFile::read(path), std::nullopt);
        SwitchHistoryFile::write(path, sample());
        QCOMPARE(SwitchHistoryFile::read(path), std::optional(sample()));
        // For a file of the current user, Qt on Unix reports the owner's rights a second time as
        // the User flags, so mode 0600 shows up as these four flags. Any group or other bit would
        // fail the comparison.
        QCOMPARE(QFile::permissions(path),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Nothing but the finished file may remain in the folder, such as a temporary one used
        // while writing.
        QCOMPARE(QDir(data.path("engine-switches")).entryList(QDir::Files), QStringList{kLane + ".json"});
    }

    void aFolderThatCannotBeMadeThrows() {
        TreeFixture data;
        // A plain file under the folder's name blocks the write for every user, even one that
        // permission bits would not stop.
        data.file("engine-switches", "a file in the folder's place");
        const QString path = *SwitchHistoryFile::pathFor(data.root(), kLane);
        QVERIFY_THROWS_EXCEPTION(SwitchHistoryError, SwitchHistoryFile::write(path, sample()));
    }

    void unreadableFilesThrow_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"rows\":[");
        QTest::newRow("no object") << QByteArray("[]");
        QTest::newRow("no context") << QByteArray(R"({"rows":[]})");
        // A number in quotes must not be converted: "3" is an error, not 3.
        QTest::newRow("turns as a string")
            << QByteArray(R"({"rows":[{"id":"x","afterItemCount":1,"engine":"codex","turns":"3"}],"context":""})");
        // 1.5 is a valid JSON number but no item count. QJsonValue::toInt() would quietly give its
        // default value for it, so wholeness needs a check.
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
    void recordingASwitchWritesTheRowAndAppendsTheMarker() {
        auto state = chat();
        // With "Q1" among the ask notes, the item "Q1-question" belongs to a side question and
        // stays out of the count, while "Q2-question" counts like any other user message.
        state->setAskNotes({{"Q1", AskNote{}}});
        for (const Item& item :
             {Item::make(Item::user, "u1", "Hi"), Item::make(Item::note, "n1", "Error"),
              Item::make(Item::user, "Q1-question", "@Ann?"), Item::make(Item::user, "Q2-question", "x"),
              Item::make(Item::assistant, "a1", "Hello")})
            state->appendItem(item);
        QVERIFY(state->hasCurrentEngineAnswer());

        state->recordSwitch(Engine(Engine::codex), {"first context", 3}, file_);
        const ThreadState::SwitchHistory::Row row = state->switchHistory().rows.first();
        // Five items, three counted: u1, Q2-question and a1. The note n1 and Q1-question are left
        // out.
        QCOMPARE(row.afterItemCount, 3);
        QCOMPARE(row.engine, QStringLiteral("codex"));
        QVERIFY(row.id.startsWith("engine-switch-"));
        // Upper-casing the id and then restoring its prefix gives the same id back, so the part
        // after the prefix holds no lower-case letters.
        QCOMPARE(row.id, row.id.toUpper().replace("ENGINE-SWITCH-", "engine-switch-"));
        // Marker and row share one id, which ties the note in the transcript to its entry in the
        // file.
        QCOMPARE(state->items().last().id, row.id);
        QCOMPARE(state->items().last().text, QStringLiteral("Switched to Codex · context carried over (3 turns)"));
        QVERIFY(state->awaitingFirstEngineTurn());
        QVERIFY(!state->hasCurrentEngineAnswer());
        QCOMPARE(SwitchHistoryFile::read(file_), std::optional(state->switchHistory()));

        state->appendItem(Item::make(Item::assistant, "a2", "From Codex"));
        QVERIFY(state->hasCurrentEngineAnswer());
        state->recordSwitch(Engine(Engine::other, "aider"), {"second context", 1}, file_);
        QCOMPARE(state->switchHistory().rows.size(), 2);
        // The count goes from 3 to 4 through a2 alone, as the first switch's marker is a note and
        // is not counted.
        QCOMPARE(state->switchHistory().rows[1].afterItemCount, 4);
        // Rows add up from switch to switch, but the context is replaced by the newest one.
        QCOMPARE(state->switchHistory().context, QStringLiteral("second context"));
        QCOMPARE(state->items().last().text, QStringLiteral("Switched to aider · context carried over (1 turns)"));
        QCOMPARE(SwitchHistoryFile::read(file_)->rows.size(), 2);
    }

    void aSwitchThatCannotBeSavedChangesNothing() {
        TreeFixture blocked;
        blocked.file("engine-switches", "a file where the folder goes");
        auto state = chat();
        state->appendItem(Item::make(Item::user, "u1", "Hi"));
        // When the write throws, the chat must hold neither row nor marker and must not wait for a
        // new engine; otherwise it would show a switch that no file knows about.
        QVERIFY_THROWS_EXCEPTION(SwitchHistoryError, state->recordSwitch(Engine(Engine::codex), {"ctx", 1},
                                                                         blocked.path("engine-switches/x.json")));
        QCOMPARE(state->items().size(), 1);
        QVERIFY(state->switchHistory().rows.isEmpty());
        QVERIFY(!state->awaitingFirstEngineTurn());
    }

    void restoringPutsMarkersBackAtTheirCounts() {
        SwitchHistoryFile::write(file_, {{{"engine-switch-A", 1, "codex", 1},
                                          {"engine-switch-B", 1, "claude", 2},
                                          {"engine-switch-C", 9, "codex", 3}},
                                         "carried"});
        auto state = chat(QStringLiteral("Base prompt"));
        for (const Item& item : {Item::make(Item::user, "u1", "Hi"), Item::make(Item::note, "n1", "note"),
                                 Item::make(Item::assistant, "a1", "Hello"), Item::make(Item::user, "u2", "More")})
            state->appendItem(item);
        state->restoreSwitchHistory(file_);
        // Three items count here: u1, a1 and u2. A and B both say 1, so they go in front of a1,
        // the second counted item, which puts them behind the uncounted n1 and keeps their file
        // order. C says 9, more than there are, and goes to the end.
        QCOMPARE(kindsAndIds(*state), (QStringList{"user:u1", "note:n1", "note:engine-switch-A", "note:engine-switch-B",
                                                   "assistant:a1", "user:u2", "note:engine-switch-C"}));
        QCOMPARE(state->config().systemPrompt, std::optional<QString>("Base prompt\n\ncarried"));
        QVERIFY(state->awaitingFirstEngineTurn());

        // Again: no second set of markers, and the prompt does not grow.
        state->restoreSwitchHistory(file_);
        QCOMPARE(state->items().size(), 7);
        QCOMPARE(state->config().systemPrompt, std::optional<QString>("Base prompt\n\ncarried"));
    }

    void anAnswerAfterTheLastMarkerMeansTheEngineAnswered() {
        SwitchHistoryFile::write(file_, {{{"engine-switch-A", 1, "codex", 1}}, "carried"});
        auto state = chat();
        for (const Item& item : {Item::make(Item::user, "u1", "Hi"), Item::make(Item::assistant, "a1", "From Codex")})
            state->appendItem(item);
        state->restoreSwitchHistory(file_);
        QCOMPARE(kindsAndIds(*state), (QStringList{"user:u1", "note:engine-switch-A", "assistant:a1"}));
        QVERIFY(state->hasCurrentEngineAnswer());
        QVERIFY(!state->awaitingFirstEngineTurn());
        // The blank line before the context is added even when there was no prompt to separate it
        // from.
        QCOMPARE(state->config().systemPrompt, std::optional<QString>("\n\ncarried"));
    }

    void filesWithoutRowsOrWithoutAFileChangeNothing() {
        auto state = chat(QStringLiteral("Base"));
        // No file exists yet at this point, so this call covers the missing file and the one below
        // covers a file with no rows.
        state->restoreSwitchHistory(file_);
        SwitchHistoryFile::write(file_, {{}, "unused"});
        state->restoreSwitchHistory(file_);
        QCOMPARE(state->config().systemPrompt, std::optional<QString>("Base"));
        QVERIFY(state->items().isEmpty());
        QVERIFY(!state->awaitingFirstEngineTurn());
    }

    void anUnreadableFileThrowsAndLeavesTheTranscript() {
        TreeFixture other;
        // A count of 0 would put the marker ahead of u1, so the size check below would notice a
        // row taken over before the bad "turns" value was found.
        other.file(
            "engine-switches/x.json",
            R"({"rows":[{"id":"engine-switch-A","afterItemCount":0,"engine":"codex","turns":"3"}],"context":""})");
        auto state = chat();
        state->appendItem(Item::make(Item::user, "u1", "Hi"));
        QVERIFY_THROWS_EXCEPTION(SwitchHistoryError, state->restoreSwitchHistory(other.path("engine-switches/x.json")));
        QCOMPARE(state->items().size(), 1);
        QVERIFY(state->switchHistory().rows.isEmpty());
    }
};

ORMIVA_TEST_GUILESS_MAIN(EngineSwitchHistoryTest)
#include "engine_switch_history_test.moc"
