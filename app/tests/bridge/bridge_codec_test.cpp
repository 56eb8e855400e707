// The application's value codec against golden bytes, and against the real core's
// codec: every core event is encoded here, decoded and re-encoded by the core (its
// callback-method export routes it back to an application sink) and decoded here again.

#include <QSet>
#include <QtTest>
#include <functional>

#include "boundary/BoundaryEvents.h"
#include "bridge/CallbackInterfaces.h"
#include "bridge/CoreError.h"
#include "bridge/ValueCodec.h"
#include "support/BridgeTestSupport.h"
#include "support/TestRegistry.h"

using namespace wire;

namespace {

// One value that uses both states of an optional: the first diff has an old text and the second
// has none, and likewise the call has a path but no command. Any change here has to be made in
// editCallBytes too.
ToolCall editCall() {
    return ToolCall{QStringLiteral("call-1"),
                    ToolCallKind::edit,
                    QStringLiteral("Edit file"),
                    QStringLiteral("src/a.c"),
                    ToolCallStatus::inProgress,
                    {FileDiff{QStringLiteral("src/a.c"), QStringLiteral("old\n"), QStringLiteral("new\n")},
                     FileDiff{QStringLiteral("b.txt"), std::nullopt, QStringLiteral("ä")}},
                    std::nullopt,
                    QStringLiteral("done")};
}

// The expected form of editCall, written by hand. Fields follow one another without names or
// padding; an optional starts with one byte, 0 or 1, and a list with a four-byte count. The last
// diff shows that text counts bytes: "ä" is one character but has the count 2, followed by C3 A4.
QByteArray editCallBytes() {
    return join({text("call-1"), i32(2), text("Edit file"), some(text("src/a.c")), i32(2),
                 list({join({text("src/a.c"), some(text("old\n")), text("new\n")}),
                       join({text("b.txt"), none(), hex("00000002 C3A4")})}),
                 none(), some(text("done"))});
}

// Kind and status are the only parts that vary, so one pair of helpers serves the approval row and
// the sweep over the enums below.
ToolCall executeCall(ToolCallKind kind, ToolCallStatus status) {
    return ToolCall{QStringLiteral("x"),       kind,        QStringLiteral("Run"), std::nullopt, status, {},
                    QStringLiteral("make -j"), std::nullopt};
}

// The tags are passed as plain numbers and not worked out from the enums, so the expected bytes do
// not depend on the converters being tested. The bare i32(0) is the count of an empty list of
// diffs.
QByteArray executeCallBytes(int kindTag, int statusTag) {
    return join({text("x"), i32(kindTag), text("Run"), none(), i32(statusTag), i32(0), some(text("make -j")), none()});
}

// The name becomes the row name in the test output. Value and bytes are written independently of
// each other, so an error in either direction of the codec shows up.
struct EventCase {
    QByteArray name;
    CoreEvent event;
    QByteArray golden;
};

// Wraps a thread event in its core event. On the wire this puts tag 1 and the thread id in front
// of the event's own tag, which is why the thread rows begin with i32(1) and text("t") or
// text("t1").
CoreEvent onThread(const QString& threadId, ThreadEvent event) { return CoreEvent::thread{threadId, std::move(event)}; }

// The one table of core events, with every thread event and every record and enum they carry.
const std::vector<EventCase>& eventCases() {
    // The table is built once, on first use, and stays unchanged, so the row indices in the data
    // functions and the references taken by the tests remain valid. The lambda is needed because
    // the loops add rows to the literal ones.
    static const std::vector<EventCase> cases = [] {
        std::vector<EventCase> table = {
            {"thread started (the core's own example)", onThread("t", ThreadEvent::started{}),
             join({i32(1), text("t"), i32(1)})},
            {"session models",
             onThread("t", ThreadEvent::sessionModels{{SessionModel{"m1", "Model One", QStringList{"low", "high"},
                                                                    QStringLiteral("low")},
                                                       SessionModel{"m", "M", std::nullopt, std::nullopt}},
                                                      QStringLiteral("m1")}),
             join({i32(1), text("t"), i32(2),
                   list({join({text("m1"), text("Model One"), some(list({text("low"), text("high")})),
                               some(text("low"))}),
                         hex("00000001 6D 00000001 4D 00 00")}),
                   some(text("m1"))})},
            {"session models, none offered", onThread("t", ThreadEvent::sessionModels{{}, std::nullopt}),
             join({i32(1), text("t"), hex("00000002 00000000 00")})},
            {"user message hi", onThread("t", ThreadEvent::userMessage{"hi"}),
             join({i32(1), text("t"), hex("00000003 00000002 6869")})},
            {"message delta, multi-byte", onThread("t", ThreadEvent::messageDelta{QStringLiteral("Grüße 🌍\n")}),
             join({i32(1), text("t"), i32(4), text(QStringLiteral("Grüße 🌍\n"))})},
            {"thought delta, empty", onThread("t", ThreadEvent::thoughtDelta{""}),
             join({i32(1), text("t"), i32(5), i32(0)})},
            {"tool call started with diffs", onThread("t", ThreadEvent::toolCallStarted{editCall()}),
             join({i32(1), text("t"), i32(6), editCallBytes()})},
            {"tool call (the smallest record example)",
             onThread("t", ThreadEvent::toolCallUpdated{ToolCall{"t",
                                                                 ToolCallKind::read,
                                                                 "x",
                                                                 std::nullopt,
                                                                 ToolCallStatus::completed,
                                                                 {},
                                                                 std::nullopt,
                                                                 std::nullopt}}),
             join({i32(1), text("t"), i32(7), hex("00000001 74 00000001 00000001 78 00 00000003 00000000 00 00")})},
            {"approval requested with reason",
             onThread("t1", ThreadEvent::approvalRequested{ApprovalRequest{
                                "t1:7", "t1", executeCall(ToolCallKind::execute, ToolCallStatus::pending),
                                QStringLiteral("needs the network")}}),
             join({i32(1), text("t1"), i32(8), text("t1:7"), text("t1"), executeCallBytes(4, 1),
                   some(text("needs the network"))})},
            {"approval requested without reason",
             onThread("t1", ThreadEvent::approvalRequested{ApprovalRequest{"t1:8", "t1", editCall(), std::nullopt}}),
             join({i32(1), text("t1"), i32(8), text("t1:8"), text("t1"), editCallBytes(), none()})},
            {"plan updated", onThread("t", ThreadEvent::planUpdated{{"read", "edit"}}),
             join({i32(1), text("t"), i32(9), list({text("read"), text("edit")})})},
            {"plan updated, empty", onThread("t", ThreadEvent::planUpdated{{}}),
             join({i32(1), text("t"), i32(9), i32(0)})},
            {"turn completed, 24 bytes", onThread("t", ThreadEvent::turnCompleted{StopReason::maxTokens, Usage{1, 2}}),
             join({i32(1), text("t"), hex("0000000A 00000002 0000000000000001 0000000000000002")})},
            {"turn completed, largest counts",
             onThread("t", ThreadEvent::turnCompleted{StopReason::endTurn, Usage{UINT64_MAX, 0}}),
             join({i32(1), text("t"), i32(10), i32(1), hex("FFFFFFFFFFFFFFFF"), u64(0)})},
            {"exited with -1", onThread("t", ThreadEvent::exited{-1, "boom\n"}),
             join({i32(1), text("t"), hex("0000000B FFFFFFFF"), text("boom\n")})},
            {"thread error", onThread("t", ThreadEvent::error{"oops"}),
             join({i32(1), text("t"), i32(12), text("oops")})},
            {"pty exited", CoreEvent::ptyExited{"pty-1", 130}, join({i32(2), text("pty-1"), i32(130)})},
            {"workspace opened in git",
             CoreEvent::workspaceOpened{WorkspaceInfo{"4b1c", "/home/ann/p", "p", QStringLiteral("/home/ann")}},
             join({i32(3), text("4b1c"), text("/home/ann/p"), text("p"), some(text("/home/ann"))})},
            {"workspace opened outside git",
             CoreEvent::workspaceOpened{WorkspaceInfo{"4b1c", "/tmp", "tmp", std::nullopt}},
             join({i32(3), text("4b1c"), text("/tmp"), text("tmp"), none()})},
            {"workspace closed", CoreEvent::workspaceClosed{"4b1c"}, join({i32(4), text("4b1c")})},
            {"worktree created (the 15-byte record)", CoreEvent::worktreeCreated{WorktreeInfo{"a", "b", "c"}},
             join({i32(5), hex("00000001 61 00000001 62 00000001 63")})},
            {"worktree removed", CoreEvent::worktreeRemoved{"/tmp/wt"}, join({i32(6), text("/tmp/wt")})},
            {"worktree merged", CoreEvent::worktreeMerged{"ws", "/tmp/wt"},
             join({i32(7), text("ws"), text("/tmp/wt")})},
        };
        // Every case of the enums that travel inside events.
        for (int kind = 0; kind < 8; ++kind) {
            // 8 kinds with 5 statuses give 40 rows. An enum that gains a case needs a higher limit
            // here, and the refused tag in failureCases has to move up as well, such as "tool call
            // kind 9".
            for (int status = 0; status < 5; ++status) {
                // Tags start at 1 while the enum values start at 0, hence the added 1. For
                // example, kind 3 with status 0 is written as tags 4 and 1, the same pair that the
                // approval row expects for execute and pending.
                table.push_back({QByteArray("tool call kind ") + QByteArray::number(kind + 1) + " status " +
                                     QByteArray::number(status + 1),
                                 onThread("t", ThreadEvent::toolCallUpdated{executeCall(ToolCallKind(kind),
                                                                                        ToolCallStatus(status))}),
                                 join({i32(1), text("t"), i32(7), executeCallBytes(kind + 1, status + 1)})});
            }
        }
        // StopReason(1) is written as tag 2, which agrees with the maxTokens row above. Tag 6, one
        // past the last value here, is a refused case in failureCases.
        for (int reason = 0; reason < 5; ++reason) {
            // The counts 7 and 8 differ, so swapping the two fields of Usage would be noticed.
            table.push_back({QByteArray("stop reason ") + QByteArray::number(reason + 1),
                             onThread("t", ThreadEvent::turnCompleted{StopReason(reason), Usage{7, 8}}),
                             join({i32(1), text("t"), i32(10), i32(reason + 1), u64(7), u64(8)})});
        }
        // Three levels give tags 1 to 3 behind the diagnostic tag 8. The level comes before the
        // message, so a wrong order of the fields would break these rows.
        for (int level = 0; level < 3; ++level) {
            table.push_back({QByteArray("diagnostic level ") + QByteArray::number(level + 1),
                             CoreEvent::diagnostic{DiagLevel(level), "core subscribed"},
                             join({i32(8), i32(level + 1), text("core subscribed")})});
        }
        return table;
    }();
    return cases;
}

// A value of any boundary type with its golden bytes, checked in both directions.
struct ValueCase {
    QByteArray name;
    // The two functions hide the type of the value, which lets rows of unrelated types share one
    // vector and one test body.
    std::function<QByteArray()> encode;
    // The comparison happens inside the function because the test body does not know the type and
    // could not compare the result itself.
    std::function<bool(QByteArrayView)> decodesToValue;
    QByteArray golden;
};

// T is deduced from the value, and it selects the converter. That is why some rows spell out the
// outer type, as in AuthStatus(AuthStatus::signedOut{}): passing the bare alternative would ask
// for a converter of that alternative.
template <class T>
ValueCase valueCase(const char* name, T value, QByteArray golden) {
    // Both lambdas hold their own copy of the value, since the parameter is gone by the time the
    // test calls them.
    return {name, [value] { return FfiConverter<T>::lowerBytes(value); },
            [value](QByteArrayView bytes) { return FfiConverter<T>::liftBytes(bytes) == value; }, std::move(golden)};
}

const std::vector<ValueCase>& valueCases() {
    // To read a row, follow the fields in order. In "CommandResult exited -1", 01 says that the
    // exit code is present, FFFFFFFF is -1 as a signed 32-bit number, 00000002 6F6B is the text
    // "ok" with its byte count, and the last 00 is the false Boolean. A missing exit code shrinks
    // to the single byte 00, as in the killed row.
    static const std::vector<ValueCase> cases = {
        valueCase("text counts bytes, not characters", QStringList{QStringLiteral("ä")}, hex("00000001 00000002 C3A4")),
        valueCase("CommandResult killed", CommandResult{std::nullopt, "", true}, hex("00 00000000 01")),
        valueCase("CommandResult exited -1", CommandResult{-1, "ok", false}, hex("01 FFFFFFFF 00000002 6F6B 00")),
        valueCase("Usage", Usage{1, 2}, hex("0000000000000001 0000000000000002")),
        valueCase("MergeResult committed", MergeResult{QStringLiteral("ab"), {}}, hex("01 00000002 6162 00000000")),
        valueCase("MergeResult conflicted", MergeResult{std::nullopt, {"a.c", "b.c"}},
                  join({none(), list({text("a.c"), text("b.c")})})),
        valueCase("SessionModel bare", SessionModel{"m", "M", std::nullopt, std::nullopt},
                  hex("00000001 6D 00000001 4D 00 00")),
        valueCase("ChangedFile largest additions", ChangedFile{"f", "M", UINT32_MAX, 0, "@@"},
                  join({text("f"), text("M"), hex("FFFFFFFF"), u32(0), text("@@")})),
        valueCase("UsageRow ts -1", UsageRow{-1, std::nullopt, "claude", "/w", 10, 20, 3, 4, 1},
                  join({hex("FFFFFFFFFFFFFFFF"), none(), text("claude"), text("/w"), u64(10), u64(20), u64(3), u64(4),
                        u64(1)})),
        valueCase("list of UsageRow", QList<UsageRow>{UsageRow{5, QStringLiteral("lane"), "codex", "w", 0, 0, 0, 0, 0}},
                  list({join({i64(5), some(text("lane")), text("codex"), text("w"), u64(0), u64(0), u64(0), u64(0),
                              u64(0)})})),
        valueCase("RoutineRun",
                  RoutineRun{"r1", "daily", 100, std::int64_t(101), std::nullopt, QStringLiteral("L"),
                             RoutineRunOutcome::caughtUp, std::nullopt, 3, 42, true},
                  join({text("r1"), text("daily"), i64(100), some(i64(101)), none(), some(text("L")), i32(6), none(),
                        u32(3), u64(42), u8(1)})),
        valueCase("WorktreeStatus unknown conflicts", WorktreeStatus{"qv/x", "main", 1, 2, true, std::nullopt},
                  join({text("qv/x"), text("main"), u32(1), u32(2), u8(1), none()})),
        valueCase("WorktreeStatus clean merge", WorktreeStatus{"qv/x", "main", 0, 0, false, QStringList{}},
                  join({text("qv/x"), text("main"), u32(0), u32(0), u8(0), hex("01 00000000")})),
        valueCase("ThreadConfig",
                  ThreadConfig{"ws",
                               Engine(Engine::other, "my-tool"),
                               "/w",
                               ApprovalMode::auto_,
                               QStringLiteral("opus"),
                               {"http://127.0.0.1:1/mcp"},
                               std::nullopt,
                               QStringLiteral("be brief"),
                               std::nullopt,
                               QStringLiteral("lane-1")},
                  join({text("ws"), i32(11), text("my-tool"), text("/w"), i32(3), some(text("opus")),
                        list({text("http://127.0.0.1:1/mcp")}), none(), some(text("be brief")), none(),
                        some(text("lane-1"))})),
        valueCase("list of EngineInfo",
                  QList<EngineInfo>{
                      EngineInfo{Engine::claudeCode, "/bin/claude", std::nullopt, LaneProtocol::claudeStreamJson},
                      EngineInfo{Engine::codex, "/bin/codex", QStringLiteral("1.0"), LaneProtocol::codexAppServer},
                      EngineInfo{Engine::geminiCli, "/bin/gemini", std::nullopt, LaneProtocol::acp},
                      EngineInfo{Engine::museCode, "/bin/muse", std::nullopt, LaneProtocol::none}},
                  list({join({i32(1), text("/bin/claude"), none(), i32(1)}),
                        join({i32(2), text("/bin/codex"), some(text("1.0")), i32(2)}),
                        join({i32(8), text("/bin/gemini"), none(), i32(3)}),
                        join({i32(10), text("/bin/muse"), none(), i32(4)})})),
        valueCase("PtyStats", PtyStats{4096, 3}, join({u64(4096), u64(3)})),
        valueCase("list of SearchSession",
                  QList<SearchSession>{SearchSession{"lane", "Title", "claude", std::nullopt},
                                       SearchSession{"l2", "T2", "codex", QStringLiteral("agent")}},
                  list({join({text("lane"), text("Title"), text("claude"), none()}),
                        join({text("l2"), text("T2"), text("codex"), some(text("agent"))})})),
        valueCase("list of MessageSearchResult",
                  QList<MessageSearchResult>{MessageSearchResult{"lane", "T", "claude", std::int64_t(-5), "…hit…"},
                                             MessageSearchResult{"lane", "T", "claude", std::nullopt, ""}},
                  list({join({text("lane"), text("T"), text("claude"), some(i64(-5)), text("…hit…")}),
                        join({text("lane"), text("T"), text("claude"), none(), i32(0)})})),
        valueCase("list of ChangedFile, WorktreeInfo, WorkspaceInfo, RoutineRun: empty", QList<ChangedFile>{}, i32(0)),
        valueCase("AuthStatus signed in, no detail", AuthStatus(AuthStatus::signedIn{std::nullopt}),
                  hex("00000001 00")),
        valueCase("AuthStatus signed in with detail", AuthStatus(AuthStatus::signedIn{QStringLiteral("a@b")}),
                  join({i32(1), some(text("a@b"))})),
        valueCase("AuthStatus signed out", AuthStatus(AuthStatus::signedOut{}), i32(2)),
        valueCase("AuthStatus unknown", AuthStatus(AuthStatus::unknown{"tool missing"}),
                  join({i32(3), text("tool missing")})),
        valueCase("ApprovalDecision allow for session", ApprovalDecision::allowForSession, hex("00000002")),
        valueCase("ApprovalDecision deny", ApprovalDecision::deny, hex("00000003")),
        valueCase("ApprovalMode full access", ApprovalMode::fullAccess, hex("00000004")),
        valueCase("MergeMode squash", MergeMode::squash, hex("00000002")),
        valueCase("RoutineRunOutcome scheduled", RoutineRunOutcome::scheduled, hex("00000001")),
        valueCase("Engine claude", Engine(Engine::claudeCode), hex("00000001")),
        valueCase("Engine muse", Engine(Engine::museCode), hex("0000000A")),
        valueCase("Engine other, empty name", Engine(Engine::other, ""), hex("0000000B 00000000")),
        valueCase("Engine other, five letters", Engine(Engine::other, "tools"), join({i32(11), text("tools")})),
        valueCase("CoreError NotFound x", CoreError{CoreError::NotFound, "x"}, hex("00000002 00000001 78")),
        valueCase("CoreError NotImplemented", CoreError{CoreError::NotImplemented, "pty"}, join({i32(6), text("pty")})),
        valueCase("list of ThreadEvent, empty", QList<ThreadEvent>{}, i32(0)),
        valueCase("list of ThreadEvent", QList<ThreadEvent>{ThreadEvent::started{}, ThreadEvent::userMessage{"hi"}},
                  hex("00000002 00000001 00000003 00000002 6869")),
        valueCase("optional text absent", std::optional<QString>(), hex("00")),
        valueCase("optional text present and empty", std::optional<QString>(QString()), hex("01 00000000")),
        valueCase("byte array", QByteArray("\x00\xff", 2), hex("00000002 00FF")),
    };
    return cases;
}

// Bytes the application must refuse, with the failure they raise.
struct FailureCase {
    QByteArray name;
    // Takes a buffer, not a byte view, because the read goes through the path that also has to
    // release core memory.
    std::function<void(CoreBuffer)> lift;
    QByteArray bytes;
    // The exact kind matters: a read that runs out of bytes, one that leaves bytes over and one
    // that meets a wrong tag must stay distinguishable.
    BridgeInternalError::Case failure;
};

// T cannot be deduced here and has to be named in each row, because the bytes form no valid value
// of it.
template <class T>
FailureCase failureCase(const char* name, QByteArray bytes, BridgeInternalError::Case failure) {
    // The lifted value is dropped, since a row passes only if lift throws. The lambda captures
    // nothing; the type alone tells it what to read.
    return {name, [](CoreBuffer buffer) { FfiConverter<T>::lift(buffer); }, std::move(bytes), failure};
}

}  // namespace

// Two tables of good values and one of bad bytes drive most of the tests. Their data functions
// pass just an index, so the values need no registration with Qt's meta-type system, and the row
// name tells which entry failed. The remaining tests cover rules that do not fit a table, such as
// tolerant reads, equality and error texts.
class BridgeCodecTest : public QObject {
    Q_OBJECT

private slots:
    void coreEventsEncodeToTheGoldenBytes_data() { eventRows(); }
    void coreEventsEncodeToTheGoldenBytes() {
        QFETCH(int, row);
        // The table is a static that is not altered after it is built, so a reference is enough.
        const EventCase& c = eventCases()[row];
        // Comparing hex text makes a failure readable: the report shows the bytes of both sides
        // with spaces between them.
        QCOMPARE(FfiConverter<CoreEvent>::lowerBytes(c.event).toHex(' '), c.golden.toHex(' '));
        // Decoding starts from the hand-written bytes and not from the encoder's output, so two
        // errors that cancel each other out cannot pass.
        QVERIFY(FfiConverter<CoreEvent>::liftBytes(c.golden) == c.event);
    }

    // The core decodes what the application wrote, re-encodes it for the application's
    // sink, and the application decodes that back to the same value.
    void coreEventsCrossTheRealCoreBothWays_data() { eventRows(); }
    void coreEventsCrossTheRealCoreBothWays() {
        QFETCH(int, row);
        const EventCase& c = eventCases()[row];
        // A new sink for each row keeps events of one row from being counted in the next.
        auto sink = std::make_shared<RecordingEventSink>();
        const std::uint64_t handle = FfiConverter<std::shared_ptr<CoreEventSink>>::lower(sink);
        makeCoreCall([&](CoreCallStatus* status) {
            // The handle and the event buffer both pass to the core with this call, so neither is
            // released here.
            kelvaran_core_fn_method_coreeventsink_on_event(handle, FfiConverter<CoreEvent>::lower(c.event), status);
        });
        const auto received = sink->events();
        // The events are read straight after the call without waiting, because the core calls the
        // sink before it returns.
        QCOMPARE(received.size(), std::size_t(1));
        // This comparison covers four steps: written here, read by the core, written by the core,
        // read here. A difference in the field order or tags between the two sides breaks it even
        // where the application agrees with itself.
        QVERIFY(received[0] == c.event);
        QCOMPARE(sink.use_count(), 1L);  // the core freed the handle it was given
    }

    void terminalOutputCrossesTheRealCoreBothWays_data() {
        QTest::addColumn<QByteArray>("data");
        // The empty case checks that a byte array of length 0 still produces one call to the sink
        // with empty data and is not dropped on the way.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("ls\r\n");
        QByteArray everyByte;
        // The bytes 0 to 255 include zero and sequences that are not valid UTF-8, so a path that
        // treats terminal output as text or as a C string would change or cut them. The counter is
        // an int because a char could not reach 256.
        for (int b = 0; b < 256; ++b) everyByte.append(char(b));
        QTest::newRow("every byte value") << everyByte;
    }
    void terminalOutputCrossesTheRealCoreBothWays() {
        QFETCH(QByteArray, data);
        // The data travels behind a four-byte count. The 4 bytes of "ls\r\n", for example, become
        // 00000004 followed by those bytes unchanged.
        QCOMPARE(FfiConverter<QByteArray>::lowerBytes(data), i32(std::int32_t(data.size())) + data);
        auto sink = std::make_shared<RecordingOutputSink>();
        using SinkConverter = FfiConverter<std::shared_ptr<PtyOutputSink>>;
        // The sink is lowered inside each call because the core uses up the handle it is given; a
        // handle kept from this call would be stale in the next one.
        makeCoreCall([&](CoreCallStatus* status) {
            kelvaran_core_fn_method_ptyoutputsink_on_output(SinkConverter::lower(sink),
                                                            FfiConverter<QByteArray>::lower(data), status);
        });
        makeCoreCall([&](CoreCallStatus* status) {
            // An exit code of -1 checks that the sign survives the crossing in both directions.
            kelvaran_core_fn_method_ptyoutputsink_on_exit(SinkConverter::lower(sink), -1, status);
        });
        QCOMPARE(sink->outputs(), std::vector<QByteArray>{data});
        QCOMPARE(sink->exits(), std::vector<std::int32_t>{-1});
        // Two handles were made for this sink, one per call, and the count returns to 1 only if
        // both were freed.
        QCOMPARE(sink.use_count(), 1L);
    }

    void valuesMatchTheirGoldenBytesBothWays_data() {
        QTest::addColumn<int>("row");
        // The index is the position in the static table, and the test function looks up the same
        // position again.
        for (std::size_t i = 0; i < valueCases().size(); ++i) QTest::newRow(valueCases()[i].name.constData()) << int(i);
    }
    void valuesMatchTheirGoldenBytesBothWays() {
        QFETCH(int, row);
        const ValueCase& c = valueCases()[row];
        // Encoding is checked first, so a wrong byte is reported with both hex strings before the
        // less telling check of the decoded value.
        QCOMPARE(c.encode().toHex(' '), c.golden.toHex(' '));
        QVERIFY(c.decodesToValue(c.golden));
    }

    void lenientReadsAreNormalisedOnWrite() {
        // Any non-zero Boolean byte reads as true and is written back as 1.
        const QByteArray run =
            join({text("r"), text("d"), i64(0), none(), none(), none(), i32(1), none(), u32(0), u64(0)});
        // `run` holds the whole record except its last field, so the added byte is the Boolean
        // caughtUp. With 2 in that place, the read still succeeds.
        const RoutineRun read = FfiConverter<RoutineRun>::liftBytes(run + u8(2));
        QVERIFY(read.caughtUp);
        // Reading and writing back is therefore not an exact copy for such input: the final 2
        // becomes 1, while the bytes before it stay the same.
        QCOMPARE(FfiConverter<RoutineRun>::lowerBytes(read), run + u8(1));
        // Invalid UTF-8 is no failure: each bad sequence reads as U+FFFD.
        QCOMPARE(FfiConverter<QStringList>::liftBytes(hex("00000001 00000004 61 FF FE 62")),
                 QStringList{QStringLiteral("a\uFFFD\uFFFDb")});
    }

    void malformedBytesFailTheWholeRead_data() {
        // failureCases is a private static member further down in this class, unlike the other two
        // tables, which are free functions.
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < failureCases().size(); ++i)
            QTest::newRow(failureCases()[i].name.constData()) << int(i);
    }
    // Each case is lifted from a real core buffer, which must be released also on failure.
    void malformedBytesFailTheWholeRead() {
        QFETCH(int, row);
        const FailureCase& c = failureCases()[row];
        try {
            // The bytes are copied into a core buffer whose ownership passes to lift, so the test
            // has nothing left to free whether lift throws or not.
            c.lift(coreBufferFromBytes(c.bytes));
            // Reaching this line means that malformed bytes were accepted. An exception of a type
            // other than BridgeInternalError is not caught here and fails the test as well.
            QFAIL("the read succeeded");
        } catch (const BridgeInternalError& error) { QCOMPARE(error.kind(), c.failure); }
    }

    void equalValuesHashEqually() {
        ThreadConfig a{
            "ws",         Engine::codex, "/w",        ApprovalMode::supervised, std::nullopt, {}, std::nullopt,
            std::nullopt, std::nullopt,  std::nullopt};
        // Starting from a copy makes the later inequality depend on persistKey alone, since no
        // other field is touched in between.
        ThreadConfig b = a;
        QVERIFY(a == b);
        // Both hashes use the seed 0, because values hashed with different seeds may differ even
        // when they are equal. Unequal values are not required to have different hashes, so that
        // is not tested.
        QCOMPARE(qHash(a, 0), qHash(b, 0));
        b.persistKey = QStringLiteral("lane");
        QVERIFY(a != b);

        QVERIFY(ThreadEvent(ThreadEvent::messageDelta{"x"}) == ThreadEvent(ThreadEvent::messageDelta{"x"}));
        QVERIFY(ThreadEvent(ThreadEvent::messageDelta{"x"}) != ThreadEvent(ThreadEvent::messageDelta{"y"}));
        // Both events carry the same text "x", so they differ only in their alternative; a
        // comparison that looked at the payload alone would call them equal.
        QVERIFY(ThreadEvent(ThreadEvent::messageDelta{"x"}) != ThreadEvent(ThreadEvent::thoughtDelta{"x"}));
        // The same rule applies to errors: Io and Git with the same message are not equal.
        QVERIFY((CoreError{CoreError::Io, "x"}) != (CoreError{CoreError::Git, "x"}));
        // Both engines have the case `other`, so the comparison has to include the name and not
        // stop at the case.
        QVERIFY(Engine(Engine::other, "a") != Engine(Engine::other, "b"));

        // The first two entries are equal and merge into one. The third differs only in its
        // optional last field and has to stay separate, which leaves two.
        const QSet<WorkspaceInfo> workspaces{WorkspaceInfo{"1", "/a", "a", std::nullopt},
                                             WorkspaceInfo{"1", "/a", "a", std::nullopt},
                                             WorkspaceInfo{"1", "/a", "a", QStringLiteral("/")}};
        QCOMPARE(workspaces.size(), 2);
    }

    void coreErrorsDescribeThemselvesInTheirDebugForm() {
        // errorDescription is the text of description with "Kelvaran.CoreError." in front, as this
        // check and the next show for the same error.
        QCOMPARE((CoreError{CoreError::NotFound, "abc"}).errorDescription(),
                 QStringLiteral("Kelvaran.CoreError.NotFound(what: \"abc\")"));
        QCOMPARE((CoreError{CoreError::NotFound, "abc"}).description(), QStringLiteral("NotFound(what: \"abc\")"));
        // The label before the value depends on the case: `what` for NotFound, `engine` here, and
        // `feature` and `msg` in the checks below. Code or logs that match on these texts depend
        // on them.
        QCOMPARE((CoreError{CoreError::EngineUnavailable, "codex"}).description(),
                 QStringLiteral("EngineUnavailable(engine: \"codex\")"));
        QCOMPARE((CoreError{CoreError::NotImplemented, "x"}).description(),
                 QStringLiteral("NotImplemented(feature: \"x\")"));
        QCOMPARE((CoreError{CoreError::Io, "say \"hi\"\\\n\x01"}).description(),
                 QStringLiteral("Io(msg: \"say \\\"hi\\\"\\\\\\n\\u{1}\")"));
    }

private:
    // Shared by the two event tests, so a row added to eventCases is checked against its golden
    // bytes and also sent through the core.
    static void eventRows() {
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < eventCases().size(); ++i) QTest::newRow(eventCases()[i].name.constData()) << int(i);
    }

    static const std::vector<FailureCase>& failureCases() {
        using E = BridgeInternalError;
        // The rows follow how a read can go wrong. Tags just outside the valid range are refused,
        // also when nested. A count is checked against the bytes present: "text count past the
        // end" claims 10 bytes but has 3, and the huge counts must fail as bufferOverflow, not as
        // a failed allocation. WorktreeInfo takes 15 bytes in the golden table, so one byte more
        // gives incompleteData and one fewer bufferOverflow.
        static const std::vector<FailureCase> cases = {
            failureCase<ThreadEvent>("thread event tag 0", i32(0), E::unexpectedEnumCase),
            failureCase<ThreadEvent>("thread event tag 13", i32(13), E::unexpectedEnumCase),
            failureCase<CoreEvent>("core event tag 12", i32(12), E::unexpectedEnumCase),
            failureCase<CoreEvent>("nested thread event tag 13", join({i32(1), text("t"), i32(13)}),
                                   E::unexpectedEnumCase),
            failureCase<CoreEvent>("nested diag level 4", join({i32(8), i32(4), text("m")}), E::unexpectedEnumCase),
            failureCase<ThreadEvent>("nested stop reason 6", join({i32(10), i32(6), u64(0), u64(0)}),
                                     E::unexpectedEnumCase),
            failureCase<CoreError>("core error tag 7", join({i32(7), text("x")}), E::unexpectedEnumCase),
            failureCase<Engine>("engine tag 12", i32(12), E::unexpectedEnumCase),
            failureCase<AuthStatus>("auth status tag 4", i32(4), E::unexpectedEnumCase),
            failureCase<ApprovalMode>("approval mode tag 5", i32(5), E::unexpectedEnumCase),
            failureCase<ApprovalMode>("negative tag", i32(-1), E::unexpectedEnumCase),
            failureCase<ToolCall>("tool call kind 9",
                                  join({text("t"), i32(9), text("x"), none(), i32(1), i32(0), none(), none()}),
                                  E::unexpectedEnumCase),
            failureCase<AuthStatus>("optional tag 2", hex("00000001 02"), E::unexpectedOptionalTag),
            failureCase<RoutineRun>("optional tag 2 deep in a record",
                                    join({text("r"), text("d"), i64(0), none(), none(), u8(2)}),
                                    E::unexpectedOptionalTag),
            failureCase<QStringList>("text count past the end", hex("00000001 0000000A 616263"), E::bufferOverflow),
            failureCase<WorktreeInfo>("negative text count", hex("FFFFFFFF"), E::bufferOverflow),
            failureCase<QList<UsageRow>>("huge list count", join({i32(INT32_MAX), u8(0)}), E::bufferOverflow),
            failureCase<QStringList>("negative list count", i32(-2), E::bufferOverflow),
            failureCase<QByteArray>("huge byte count", join({i32(INT32_MAX - 1), u8(7)}), E::bufferOverflow),
            failureCase<Usage>("truncated integer", QByteArray(15, '\0'), E::bufferOverflow),
            failureCase<ApprovalDecision>("empty buffer", QByteArray(), E::bufferOverflow),
            failureCase<WorktreeInfo>("one byte more", hex("00000001 61 00000001 62 00000001 63 00"),
                                      E::incompleteData),
            failureCase<WorktreeInfo>("one byte fewer", hex("00000001 61 00000001 62 00000001"), E::bufferOverflow),
            failureCase<CoreEvent>("an event with a trailing byte", hex("00000004 00000000 00"), E::incompleteData),
        };
        return cases;
    }
};

ORMIVA_TEST_GUILESS_MAIN(BridgeCodecTest)
#include "bridge_codec_test.moc"
