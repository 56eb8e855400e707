/*
 * Plays the application's side of the core library's C interface and checks what crosses it. The
 * fixture registers callback tables, the tests encode arguments by hand with Bytes and call
 * exports found by name, and the callbacks copy what arrives into the shared AppSinks record. An
 * event thus travels from the test's bytes through the core and out through app_on_event, where it
 * is compared with the input. SetUp has to come before a delivery, since it installs the tables
 * and clears the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core_library.hpp"
#include "kelvaran_core_checksums.hpp"

using kelvaran::testing::Bytes;
using kelvaran::testing::CoreLibrary;
using ByteList = std::vector<std::uint8_t>;

namespace {

CoreLibrary& lib() { return CoreLibrary::shared(); }

// The application side of the callback tables, counting what the core does with handles.
struct AppSinks {
    std::mutex mutex;
    // Releases per handle: a leaked handle shows as a missing key or 0, a double release as 2.
    std::map<std::uint64_t, int> frees;
    std::vector<ByteList> events;
    std::vector<ByteList> outputs;
    std::vector<std::int32_t> exits;
    std::int8_t answer_code = 0;
    std::string answer_text;

    static AppSinks& get() {
        static AppSinks sinks;
        return sinks;
    }
    void reset() {
        std::lock_guard lock(mutex);
        frees.clear();
        events.clear();
        outputs.clear();
        exits.clear();
        answer_code = 0;
        answer_text.clear();
    }
    // Runs with the caller's lock held. The message goes out as raw bytes without a length prefix,
    // in a buffer the core allocated and this side does not free.
    void answer(CoreCallStatus* status) {
        if (answer_code == 0) return;
        status->code = answer_code;
        status->error = lib().from_bytes(ByteList(answer_text.begin(), answer_text.end()));
    }
};

void app_free(std::uint64_t handle) {
    std::lock_guard lock(AppSinks::get().mutex);
    ++AppSinks::get().frees[handle];
}
// Returning the same number means that releases of a clone and of its original are counted under
// one key.
std::uint64_t app_clone(std::uint64_t handle) { return handle; }
void app_on_event(std::uint64_t, CoreBuffer event, void*, CoreCallStatus* status) {
    // The callback owns the buffer it receives, so it copies and frees it first, even when
    // answer() then reports a failure.
    auto bytes = lib().take(event);
    std::lock_guard lock(AppSinks::get().mutex);
    AppSinks::get().events.push_back(bytes);
    AppSinks::get().answer(status);
}
void app_on_output(std::uint64_t, CoreBuffer data, void*, CoreCallStatus* status) {
    auto bytes = lib().take(data);
    std::lock_guard lock(AppSinks::get().mutex);
    AppSinks::get().outputs.push_back(bytes);
    AppSinks::get().answer(status);
}
void app_on_exit(std::uint64_t, std::int32_t code, void*, CoreCallStatus* status) {
    std::lock_guard lock(AppSinks::get().mutex);
    AppSinks::get().exits.push_back(code);
    AppSinks::get().answer(status);
}

// The initialisers are positional: free, clone, then the methods. Static storage keeps the
// addresses passed in SetUp valid during the tests.
const CoreEventSinkCallbacks kEventCallbacks{app_free, app_clone, app_on_event};
const PtyOutputSinkCallbacks kOutputCallbacks{app_free, app_clone, app_on_output, app_on_exit};

class BindingFrame : public ::testing::Test {
protected:
    // Runs before each test. The record is shared by the whole process, so without the reset,
    // counts and answers would carry over between tests.
    void SetUp() override {
        lib().symbol<decltype(&kelvaran_core_fn_init_callback_vtable_coreeventsink)>(
            "kelvaran_core_fn_init_callback_vtable_coreeventsink")(&kEventCallbacks);
        lib().symbol<decltype(&kelvaran_core_fn_init_callback_vtable_ptyoutputsink)>(
            "kelvaran_core_fn_init_callback_vtable_ptyoutputsink")(&kOutputCallbacks);
        AppSinks::get().reset();
    }

    // Calls on_event through the export with an application handle; returns the status.
    CoreCallStatus deliver(std::uint64_t handle, const ByteList& event) {
        CoreCallStatus status{};
        lib().symbol<decltype(&kelvaran_core_fn_method_coreeventsink_on_event)>(
            "kelvaran_core_fn_method_coreeventsink_on_event")(handle, lib().from_bytes(event), &status);
        return status;
    }

    // Frees the error buffer but leaves status.error unchanged, so use it only once per failed
    // status.
    std::string failure_text(CoreCallStatus& status) { return lib().take_text(status.error); }
};

ByteList tool_call() {
    // The 2 after the Failed tag is a count: two entries follow, each a text, an optional text and
    // a text. The first lacks the optional text, the second ends in an empty text. The closing
    // text takes 14 bytes for 10 characters, so a length counted in characters would not match.
    return Bytes()
        .text("call-7")
        .i32(4)  // Execute
        .text("Run tests")
        .some_text("make test")
        .i32(4)  // Failed
        .i32(2)
        .text("a.txt")
        .none()
        .text("new")
        .text("b.txt")
        .some_text("old")
        .text("")
        .some_text("make test")
        .some_text("…\nfailed ✗");
}

}  // namespace

TEST_F(BindingFrame, CompatibilityValues) {
    EXPECT_EQ(lib().symbol<decltype(&kelvaran_core_contract_version)>("kelvaran_core_contract_version")(), 30u);

    CoreCallStatus status{};
    CoreBuffer version =
        lib().symbol<decltype(&kelvaran_core_fn_func_core_version)>("kelvaran_core_fn_func_core_version")(&status);
    EXPECT_EQ(status.code, 0);
    // A string returned by itself is raw bytes: "0.1.0" gives 5, where a four-byte length prefix
    // would make it 9.
    EXPECT_EQ(version.length, 5u);
    EXPECT_EQ(lib().take_text(version), "0.1.0");

    // A set drops repeats, so its size equals the list's only if no two operations share a
    // checksum.
    std::set<std::uint16_t> distinct;
    for (const auto& operation : kelvaran::interface::operations) {
        auto checksum = lib().symbol<std::uint16_t (*)()>("kelvaran_core_checksum_" + std::string(operation.symbol));
        EXPECT_EQ(checksum(), operation.checksum) << operation.symbol;
        EXPECT_EQ(checksum(), checksum()) << operation.symbol;
        distinct.insert(checksum());
    }
    EXPECT_EQ(distinct.size(), kelvaran::interface::operations.size()) << "each operation has its own checksum";
    // These two names are spelled out because the loop above would also pass on an empty list.
    EXPECT_TRUE(lib().has("kelvaran_core_checksum_constructor_core_open"));
    EXPECT_TRUE(lib().has("kelvaran_core_checksum_func_core_version"));
}

TEST_F(BindingFrame, BufferFunctions) {
    auto alloc = lib().symbol<decltype(&kelvaran_core_buffer_alloc)>("kelvaran_core_buffer_alloc");
    auto from_bytes = lib().symbol<decltype(&kelvaran_core_buffer_from_bytes)>("kelvaran_core_buffer_from_bytes");
    auto reserve = lib().symbol<decltype(&kelvaran_core_buffer_reserve)>("kelvaran_core_buffer_reserve");
    auto free_buffer = lib().symbol<decltype(&kelvaran_core_buffer_free)>("kelvaran_core_buffer_free");

    CoreCallStatus status{};
    CoreBuffer zeros = alloc(4, &status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(zeros.length, 4u);
    EXPECT_EQ(zeros.capacity, 4u);
    EXPECT_EQ(lib().take(zeros), ByteList(4, 0));

    CoreBuffer empty = from_bytes(ByteView{0, nullptr}, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.capacity, 0u);
    free_buffer(empty, &status);
    EXPECT_EQ(status.code, 0);

    // reserve takes over the buffer passed in, so only the returned one is freed. The amount is
    // extra room beyond the length: 3 + 100 gives at least 103.
    CoreBuffer grown = reserve(lib().from_bytes({1, 2, 3}), 100, &status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(grown.length, 3u);
    EXPECT_GE(grown.capacity, 103u);
    EXPECT_EQ(lib().take(grown), (ByteList{1, 2, 3}));

    struct Malformed {
        const char* name;
        std::function<void(CoreCallStatus*)> call;
    };
    std::uint8_t byte = 0;
    // 2^63 is one more than the largest signed 64-bit value. The pointer to byte leaves the
    // negative length as the only thing wrong in the first case.
    const Malformed malformed[] = {
        {"negative view", [&](CoreCallStatus* s) { from_bytes(ByteView{-1, &byte}, s); }},
        {"absent view data", [&](CoreCallStatus* s) { from_bytes(ByteView{3, nullptr}, s); }},
        {"size 2^63", [&](CoreCallStatus* s) { alloc(std::uint64_t{1} << 63, s); }},
        {"free without data", [&](CoreCallStatus* s) { free_buffer(CoreBuffer{4, 4, nullptr}, s); }},
        {"reserve past 2^63",
         [&](CoreCallStatus* s) { reserve(CoreBuffer{0, 0, nullptr}, std::uint64_t{1} << 63, s); }},
    };
    for (const auto& m : malformed) {
        CoreCallStatus failed{};
        m.call(&failed);
        EXPECT_EQ(failed.code, 2) << m.name;
        EXPECT_FALSE(failure_text(failed).empty()) << m.name;
    }
}

TEST_F(BindingFrame, EventsRoundTripThroughTheCoreCodec) {
    // One event for each thread event tag from 1 to 12. The values include edges: an empty text,
    // the largest unsigned 64-bit number, -1 and four-byte UTF-8 characters.
    const ByteList thread_events[] = {
        Bytes().i32(1),
        Bytes()
            .i32(2)
            .i32(1)
            .text("gpt-5")
            .text("GPT 5")
            .u8(1)
            .i32(2)
            .text("low")
            .text("high")
            .some_text("low")
            .some_text("gpt-5"),
        Bytes().i32(3).text("héllo 👋🏽"),
        Bytes().i32(4).text("delta"),
        Bytes().i32(5).text(""),
        Bytes().i32(6).raw(tool_call()),
        Bytes().i32(7).raw(tool_call()),
        Bytes().i32(8).text("t:42").text("t").raw(tool_call()).some_text("writes outside"),
        Bytes().i32(9).i32(2).text("read").text("write"),
        Bytes().i32(10).i32(2).u64(0xffffffffffffffffull).u64(1),
        Bytes().i32(11).i32(-1).text("stderr tail"),
        Bytes().i32(12).text("bad"),
    };
    std::vector<ByteList> events;
    for (const auto& event : thread_events) events.push_back(Bytes().i32(1).text("thread-id").raw(event));
    events.push_back(Bytes().i32(2).text("pty").i32(130));
    events.push_back(Bytes().i32(3).text("ws").text("/repo").text("repo").some_text("/repo"));
    events.push_back(Bytes().i32(4).text("ws"));
    events.push_back(Bytes().i32(5).text("/repo/.qv/worktrees/a").text("qv/a").text("ws"));
    events.push_back(Bytes().i32(6).text("/repo/.qv/worktrees/a"));
    events.push_back(Bytes().i32(7).text("ws").text("/repo/.qv/worktrees/a"));
    events.push_back(Bytes().i32(8).i32(3).text("core subscribed"));

    // The 19 events get the handles 101 to 137 in steps of two, so that the release of each can be
    // checked separately.
    std::uint64_t handle = 101;
    for (const auto& event : events) {
        CoreCallStatus status = deliver(handle, event);
        EXPECT_EQ(status.code, 0);
        handle += 2;
    }
    // Stops on a mismatch because the loop below indexes both lists. It relies on the callbacks
    // having run before deliver() returned.
    ASSERT_EQ(AppSinks::get().events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(AppSinks::get().events[i], events[i]) << "event " << i;
    EXPECT_EQ(AppSinks::get().frees.size(), events.size());
    for (const auto& [freed, count] : AppSinks::get().frees) EXPECT_EQ(count, 1) << "handle " << freed;
}

TEST_F(BindingFrame, MalformedArgumentsFailWithStatusTwoAndStillFreeTheHandle) {
    struct Case {
        const char* name;
        ByteList bytes;
        std::string message_end;
    };
    // Each case breaks the encoding in one place. In "short", tag 4 needs a text but its four-byte
    // length is missing, hence 0 < 4. In "huge count" the length is read, then 2147483647 bytes
    // are wanted with none left. The option byte may be 0 or 1, so 2 is refused.
    const Case cases[] = {
        {"bad tag", Bytes().i32(12), "Invalid CoreEvent enum value: 12"},
        {"short", Bytes().i32(4), "not enough bytes remaining in buffer (0 < 4)"},
        {"junk", Bytes().i32(4).text("ws").u8(0), "junk data left in buffer after lifting (count: 1)"},
        {"negative count", Bytes().i32(4).i32(-5), ""},
        {"huge count", Bytes().i32(4).i32(0x7fffffff), "not enough bytes remaining in buffer (0 < 2147483647)"},
        {"bad option byte", Bytes().i32(3).text("ws").text("/r").text("r").u8(2), "unexpected tag byte for Option"},
        {"invalid UTF-8", Bytes().i32(4).i32(2).u8(0xff).u8(0xfe), ""},
        {"bad thread event tag", Bytes().i32(1).text("t").i32(13), "Invalid ThreadEvent enum value: 13"},
        {"bad diag level", Bytes().i32(8).i32(4).text("x"), "Invalid DiagLevel enum value: 4"},
    };
    std::uint64_t handle = 1001;
    for (const auto& c : cases) {
        CoreCallStatus status = deliver(handle, c.bytes);
        EXPECT_EQ(status.code, 2) << c.name;
        std::string message = failure_text(status);
        EXPECT_EQ(message.rfind("Failed to convert arg 'event':\n", 0), 0u) << c.name << ": " << message;
        if (!c.message_end.empty()) EXPECT_TRUE(message.ends_with(c.message_end)) << c.name << ": " << message;
        // The core has to release the handle even if the event cannot be decoded. A leak reads as
        // 0 here, since operator[] inserts missing keys.
        EXPECT_EQ(AppSinks::get().frees[handle], 1) << c.name;
        handle += 2;
    }
    EXPECT_TRUE(AppSinks::get().events.empty());

    // Every truncation of a nested event fails cleanly.
    ByteList full = Bytes().i32(1).text("t").i32(8).text("t:1").text("t").raw(tool_call()).none();
    // Starts with an empty buffer and stops short of the full size, which would decode. The last
    // cut drops only the final option byte, so one missing byte must be enough to fail.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        CoreCallStatus status = deliver(handle, ByteList(full.begin(), full.begin() + cut));
        EXPECT_EQ(status.code, 2) << cut;
        // Called only to free the error buffer.
        failure_text(status);
        handle += 2;
    }
}

TEST_F(BindingFrame, CallbackThatBreaksItsContractBecomesAnInternalFailure) {
    auto& sinks = AppSinks::get();
    // app_on_event still takes and records the event, then answers with this code and text, which
    // the core reports behind its own prefix.
    sinks.answer_code = 2;
    sinks.answer_text = "sink exploded";
    CoreCallStatus status = deliver(7, Bytes().i32(4).text("ws"));
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(failure_text(status), "Callback interface failure: sink exploded");

    // With code 1 the answer text is not passed on: the caller gets a fixed message, and the code
    // becomes 2.
    sinks.answer_code = 1;
    sinks.answer_text = "an error";
    status = deliver(9, Bytes().i32(4).text("ws"));
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(failure_text(status), "Callback interface method returned unexpected error");
    EXPECT_EQ(sinks.frees[7], 1);
    EXPECT_EQ(sinks.frees[9], 1);
}

TEST_F(BindingFrame, TerminalCallbacksGoOutThroughTheApplicationTable) {
    auto on_output = lib().symbol<decltype(&kelvaran_core_fn_method_ptyoutputsink_on_output)>(
        "kelvaran_core_fn_method_ptyoutputsink_on_output");
    auto on_exit = lib().symbol<decltype(&kelvaran_core_fn_method_ptyoutputsink_on_exit)>(
        "kelvaran_core_fn_method_ptyoutputsink_on_exit");
    // Output is bytes, not text: a count of 3, then 0, 0xff and a newline, which must arrive
    // unchanged.
    ByteList data = Bytes().i32(3).u8(0).u8(0xff).u8('\n');
    CoreCallStatus status{};
    on_output(21, lib().from_bytes(data), &status);
    EXPECT_EQ(status.code, 0);
    on_exit(23, -1, &status);
    EXPECT_EQ(status.code, 0);
    // A negative count cannot be decoded; the single entry in outputs shows that this call never
    // reached the callback.
    on_output(25, lib().from_bytes(Bytes().i32(-1)), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(failure_text(status).rfind("Failed to convert arg 'data':\n", 0), 0u);

    auto& sinks = AppSinks::get();
    ASSERT_EQ(sinks.outputs.size(), 1u);
    EXPECT_EQ(sinks.outputs[0], data);
    EXPECT_EQ(sinks.exits, std::vector<std::int32_t>{-1});
    EXPECT_EQ(sinks.frees[21], 1);
    EXPECT_EQ(sinks.frees[23], 1);
    EXPECT_EQ(sinks.frees[25], 1);
}

TEST_F(BindingFrame, ApplicationSinkHandlesCloneAndFreeThroughItsTable) {
    auto clone = lib().symbol<decltype(&kelvaran_core_fn_clone_coreeventsink)>("kelvaran_core_fn_clone_coreeventsink");
    auto release = lib().symbol<decltype(&kelvaran_core_fn_free_coreeventsink)>("kelvaran_core_fn_free_coreeventsink");
    CoreCallStatus status{};
    // app_clone hands the number back, so the result is 41 again. Cloning must not release
    // anything: the one release counted below belongs to release().
    EXPECT_EQ(clone(41, &status), 41u);
    release(41, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(AppSinks::get().frees[41], 1);
}
