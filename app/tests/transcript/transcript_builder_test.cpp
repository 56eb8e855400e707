/*
 * Checks how transcript items become the rows of a chat pane. Small helpers build items of a
 * single kind, and each resulting row is flattened to a short string, so a whole transcript
 * compares as one list of strings. The table-driven cases hand the builder items, a running flag
 * and a map of thought seconds directly. The later tests grow an item list step by step, or drive
 * a real thread state through events and restored history, so that ids and durations come from the
 * state itself.
 */
#include <QtTest>

#include "support/TestRegistry.h"
#include "transcript/TranscriptBuilder.h"

namespace {

using Item = ThreadState::Item;
using Row = TranscriptBuilder::Row;

Item user(const char* id) { return Item::make(Item::user, QString::fromUtf8(id), QStringLiteral("u")); }
Item thought(const char* id) { return Item::make(Item::thought, QString::fromUtf8(id), QStringLiteral("hm")); }
Item note(const char* id) { return Item::make(Item::note, QString::fromUtf8(id), QStringLiteral("n")); }
// The only identity given here is the call's id, and a group takes its own id from its first call:
// call "a" leads to the group "g-a".
Item tool(const char* id) {
    ToolCall call;
    call.id = QString::fromUtf8(id);
    call.title = QStringLiteral("Read");
    return Item::toolCall(call);
}

// A row as "kind:id", with a thought's state and a group's call ids.
QString shape(const Row& row) {
    // Indexed by the numeric value of `row.kind`, so the names must stay in the order of the
    // enumerators. A kind inserted in the middle would mislabel rows, and one past the sixth would
    // read beyond the array.
    static const char* const kinds[] = {"user", "assistant", "note", "switches", "thought", "group"};
    QString text = QLatin1String(kinds[row.kind]) + QLatin1Char(':') + row.id;
    // Live wins over a recorded time. A finished thought prints its seconds, as in "thought:t1 7",
    // or "-" when the optional is empty, which keeps "not timed" apart from 0.
    if (row.kind == Row::thought)
        text += row.live ? QStringLiteral(" live")
                         : QStringLiteral(" ") + (row.seconds ? QString::number(*row.seconds) : QStringLiteral("-"));
    if (row.kind == Row::group) {
        QStringList ids;
        for (const ToolCall& call : row.calls) ids.append(call.id);
        text += QStringLiteral(" [") + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    // Lists the engine of each merged entry, not its id, so the text shows both that entries
    // merged and in which order.
    if (row.kind == Row::switches) {
        QStringList ids;
        for (const auto& entry : row.entries) ids.append(entry.engine);
        text += QStringLiteral(" [") + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return text;
}

QStringList shapes(const QList<Row>& rows) {
    QStringList result;
    for (const Row& row : rows) result.append(shape(row));
    return result;
}

std::unique_ptr<ThreadState> newState() {
    ThreadConfig config;
    config.engine = Engine(Engine::claudeCode);
    config.cwd = QStringLiteral("/tmp");
    return std::make_unique<ThreadState>(config, WorkspaceInfo{});
}

}  // namespace

// The rows a chat pane shows for a transcript.
class TranscriptBuilderTest : public QObject {
    Q_OBJECT

private slots:
    // The expected seconds come from the fixed map in `rows()`, not from a column: t1 is 7, t2 is
    // 2 and t3 is 4.
    void rows_data() {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("expected");
        const QHash<QString, int> none;
        QTest::newRow("no items") << QList<Item>{} << false << QStringList{};
        // The user item ends the first run, so "c" opens a group of its own instead of joining
        // [a,b].
        QTest::newRow("runs of tool calls grouped where they stood")
            << QList<Item>{tool("a"), tool("b"), user("u"), tool("c")} << false
            << QStringList{"group:g-a [a,b]", "user:u", "group:g-c [c]"};
        QTest::newRow("only tool calls") << QList<Item>{tool("a"), tool("b"), tool("c")} << false
                                         << QStringList{"group:g-a [a,b,c]"};
        // t3 has 4 seconds in the map and must still show as live, so a running turn overrides the
        // recorded time of the last thought.
        QTest::newRow("running, last thought live, earlier ones keep their own seconds")
            << QList<Item>{thought("t1"), user("u"), thought("t2"), user("v"), thought("t3")} << true
            << QStringList{"thought:t1 7", "user:u", "thought:t2 2", "user:v", "thought:t3 live"};
        // Being the last thought is not enough to be live: the tool call after it makes it
        // finished, even while the turn runs.
        QTest::newRow("running, thought before a tool call is finished")
            << QList<Item>{thought("t2"), tool("a")} << true << QStringList{"thought:t2 2", "group:g-a [a]"};
        QTest::newRow("not running, last thought finished")
            << QList<Item>{user("u"), thought("t1")} << false << QStringList{"user:u", "thought:t1 7"};
        // This id is absent from the map, so the row must carry no seconds at all rather than a
        // default of 0.
        QTest::newRow("a thought never timed has no seconds")
            << QList<Item>{thought("untimed")} << false << QStringList{"thought:untimed -"};
        QTest::newRow("notes stay notes")
            << QList<Item>{note("n1"), note("n2")} << false << QStringList{"note:n1", "note:n2"};
    }

    void rows() {
        QFETCH(QList<Item>, items);
        QFETCH(bool, running);
        QFETCH(QStringList, expected);
        const QHash<QString, int> seconds{
            {QStringLiteral("t1"), 7}, {QStringLiteral("t2"), 2}, {QStringLiteral("t3"), 4}};
        QCOMPARE(shapes(TranscriptBuilder::rows(items, running, seconds)), expected);
    }

    // Rows keep the texts, and a group holds its calls unchanged; its id does not move while
    // calls join its end, and a non-tool item starts a new group after it.
    void groupIdSurvivesGrowth() {
        QList<Item> items{user("u"), tool("a")};
        const QString first = TranscriptBuilder::rows(items, true, {}).last().id;
        items.append(tool("b"));
        const QList<Row> grown = TranscriptBuilder::rows(items, true, {});
        QCOMPARE(grown.last().id, first);
        // Compares whole calls, so a group that kept the ids but lost a title would fail. Items 1
        // and 2 are the calls; item 0 is the user message.
        QCOMPARE(grown.last().calls, (QList<ToolCall>{items[1].call, items[2].call}));
        QCOMPARE(grown.first().text, QStringLiteral("u"));
        items.append(Item::make(Item::assistant, QStringLiteral("a1"), QStringLiteral("answer")));
        items.append(tool("c"));
        // The assistant item closes the group: "c" starts "g-c", and the earlier group keeps both
        // its id and its two calls.
        QCOMPARE(shapes(TranscriptBuilder::rows(items, true, {})),
                 (QStringList{"user:u", "group:g-a [a,b]", "assistant:a1", "group:g-c [c]"}));
    }

    // Adjacent engine-switch notes merge into one row; a note of no switch stays a note, and
    // only a running turn makes the last thought live.
    void chatRowsMergeSwitchesAndReadTheStatus() {
        auto state = newState();
        QTemporaryDir dir;
        QFile history(dir.filePath(QStringLiteral("switches.json")));
        QVERIFY(history.open(QIODevice::WriteOnly));
        // `afterItemCount` places a switch among the items: the two records with 0 stand before
        // the user message and merge, while the one with 1 stands after it and so gets its own
        // row.
        history.write(R"({"rows":[{"id":"engine-switch-1","afterItemCount":0,"engine":"codex","turns":1},)"
                      R"({"id":"engine-switch-2","afterItemCount":0,"engine":"gemini","turns":2},)"
                      R"({"id":"engine-switch-3","afterItemCount":1,"engine":"claude","turns":3}],"context":""})");
        // Closing flushes the buffered text, which has to be on disk before the state opens the
        // file by name.
        history.close();
        state->appendItem(user("u"));
        state->restoreSwitchHistory(history.fileName());
        state->appendItem(note("plain"));
        state->apply({ThreadEvent(ThreadEvent::thoughtDelta{QStringLiteral("thinking")})});
        const QStringList rows = shapes(TranscriptBuilder::rows(*state));
        // Checked before `rows[4]` is read below; a mismatch returns from the test. The fifth row
        // is matched only by its ending, because the state picks the thought's id.
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.mid(0, 4), (QStringList{"switches:engine-switch-1 [codex,gemini]", "user:u",
                                              "switches:engine-switch-3 [claude]", "note:plain"}));
        QVERIFY2(rows[4].endsWith(QLatin1String(" -")), qPrintable(rows[4]));  // idle: not live, not timed
    }

    // Each streamed thought records its own duration under its own id.
    void everyFinishedThoughtKeepsItsOwnDuration() {
        auto state = newState();
        state->apply({ThreadEvent(ThreadEvent::thoughtDelta{QStringLiteral("first")})});
        // The answer text ends the thought before it, so the next thought delta opens a new item
        // instead of extending the first.
        state->apply({ThreadEvent(ThreadEvent::messageDelta{QStringLiteral("answer")})});
        state->apply({ThreadEvent(ThreadEvent::thoughtDelta{QStringLiteral("second")})});
        state->apply({ThreadEvent(ThreadEvent::messageDelta{QStringLiteral("more")})});
        QCOMPARE(state->thoughtSeconds().size(), 2);
        // `value` gives 0 for an id that is not in the map, so this catches a missing entry as
        // well as a zero. Thoughts that end at once must still count as at least 1 second.
        for (const Item& item : state->items())
            if (item.kind == Item::thought) QVERIFY(state->thoughtSeconds().value(item.id) >= 1);
        // The items alternate thought, answer, thought, answer, so index 2 is the second thought,
        // whose time must also be the last one reported.
        QCOMPARE(*state->lastThoughtSeconds(), state->thoughtSeconds().value(state->items()[2].id));
    }
};

ORMIVA_TEST_GUILESS_MAIN(TranscriptBuilderTest)
#include "transcript_builder_test.moc"
