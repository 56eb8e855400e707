// The agent-thread operations through the exported interface only: a Claude thread on the
// scripted engine, started, listed, prompted, answered and closed by handle.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/scratch.hpp"
#include "core_library.hpp"
#include "test_paths.h"

using kelvaran::testing::Bytes;
using kelvaran::testing::CoreLibrary;
using kelvaran::testing::Fields;
using ByteList = std::vector<std::uint8_t>;

namespace {

CoreLibrary& lib() { return CoreLibrary::shared(); }

// Guards `received`, which the sink callback fills and the test body reads, whatever thread the
// callback runs on.
std::mutex received_mutex;
std::vector<ByteList> received;

// The sink keeps nothing per handle, so freeing does nothing and a clone can be the same number.
void sink_free(std::uint64_t) {}
std::uint64_t sink_clone(std::uint64_t handle) { return handle; }
void sink_on_event(std::uint64_t, CoreBuffer event, void*, CoreCallStatus*) {
    // The buffer is turned into bytes before the lock is taken, so the lock covers only the
    // append.
    auto bytes = lib().take(event);
    std::lock_guard lock(received_mutex);
    received.push_back(bytes);
}
// The library is given a pointer to this table, so it has static lifetime and outlasts the test
// body.
const CoreEventSinkCallbacks kSinkCallbacks{sink_free, sink_clone, sink_on_event};

// One shape for every kind of export. `bytes` holds the returned buffer when `code` is 0 and the
// error buffer otherwise; `handle` is filled only by exports that return a number.
struct Outcome {
    std::int8_t code = 0;
    ByteList bytes;
    std::uint64_t handle = 0;
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

CoreBuffer text_buffer(const std::string& text) { return lib().from_bytes(ByteList(text.begin(), text.end())); }

// Calls one export with a fresh reference of `object` as self, the way the application does.
template <class Function, class... Arguments>
Outcome call(const std::string& object, std::uint64_t handle, const std::string& name, Arguments... arguments) {
    CoreCallStatus status{};
    // The call uses up one reference of self. Cloning first leaves the caller's own reference
    // intact, so the same handle can serve many calls and is released once at the end.
    lib().symbol<std::uint64_t (*)(std::uint64_t, CoreCallStatus*)>("kelvaran_core_fn_clone_" + object)(handle,
                                                                                                        &status);
    auto function = lib().symbol<Function>("kelvaran_core_fn_method_" + object + "_" + name);
    Outcome outcome;
    using Result = decltype(function(handle, arguments..., &status));
    // The branch is picked at compile time from the export's return type: nothing, a buffer, or a
    // handle.
    if constexpr (std::is_void_v<Result>) {
        function(handle, arguments..., &status);
    } else if constexpr (std::is_same_v<Result, CoreBuffer>) {
        CoreBuffer result = function(handle, arguments..., &status);
        // The returned buffer is read only on success; after a failure the content is in
        // status.error, which is taken below.
        if (status.code == 0) outcome.bytes = lib().take(result);
    } else {
        outcome.handle = function(handle, arguments..., &status);
    }
    outcome.code = status.code;
    if (status.code != 0) outcome.bytes = lib().take(status.error);
    return outcome;
}

// Gives back one reference. A handle received from an export needs this once, apart from the
// clones made in `call`.
void release(const std::string& object, std::uint64_t handle) {
    CoreCallStatus status{};
    lib().symbol<void (*)(std::uint64_t, CoreCallStatus*)>("kelvaran_core_fn_free_" + object)(handle, &status);
    EXPECT_EQ(status.code, 0);
}

// Reads an error of status code 1: a number for its kind, then its text. The fields must be read
// in this order, as each read moves on through the bytes.
std::pair<std::int32_t, std::string> core_error(const Outcome& outcome) {
    Fields fields(outcome.bytes);
    auto tag = fields.i32();
    return {tag, fields.text()};
}

// One scenario in a fixed order, since each step uses the state the earlier ones left. ASSERT
// stands where later steps need the result, EXPECT where the test can go on.
TEST(AgentThreadExports, AClaudeThreadByHandle) {
    kelvaran::testing::TempDir dir;
    kelvaran::testing::ScopedEnvironment environment;
    // Set before any thread starts, so that the engine is the fixture script and not an installed
    // program.
    environment.set("QV_ENGINE_BINARY_CLAUDE", KELVARAN_FIXTURES_DIR + "/claude_engine.py");
    // The callback table has to be registered before the subscription below, because events reach
    // the sink through it.
    lib().symbol<decltype(&kelvaran_core_fn_init_callback_vtable_coreeventsink)>(
        "kelvaran_core_fn_init_callback_vtable_coreeventsink")(&kSinkCallbacks);

    CoreCallStatus status{};
    // The core's data goes to a subfolder of the same scratch folder that is opened as the
    // workspace.
    std::uint64_t core = lib().symbol<decltype(&kelvaran_core_fn_constructor_core_open)>(
        "kelvaran_core_fn_constructor_core_open")(text_buffer((dir / "data").string()), &status);
    ASSERT_EQ(status.code, 0);
    // 3 is the sink's handle, which the callbacks ignore.
    ASSERT_EQ(call<decltype(&kelvaran_core_fn_method_core_subscribe)>("core", core, "subscribe", std::uint64_t{3}).code,
              0);
    auto opened = call<decltype(&kelvaran_core_fn_method_core_open_workspace)>("core", core, "open_workspace",
                                                                               text_buffer(dir.path().string()));
    ASSERT_EQ(opened.code, 0);
    // The workspace id is the first field of the returned record; the rest is not read.
    std::string workspace_id = Fields(opened.bytes).text();

    // ThreadConfig: workspace, ClaudeCode, cwd, Supervised, no model, no endpoints, no resume id,
    // no system prompt, no effort, no persist key.
    ByteList config =
        Bytes().text(workspace_id).i32(1).text(dir.path().string()).i32(1).none().i32(0).none().none().none().none();
    auto started = call<decltype(&kelvaran_core_fn_method_core_start_thread)>("core", core, "start_thread",
                                                                              lib().from_bytes(config));
    ASSERT_EQ(started.code, 0) << started.text();
    std::uint64_t thread = started.handle;
    // The library's handle is expected to be even, unlike the odd one chosen for the sink above.
    EXPECT_EQ(thread % 2, 0u);

    auto id = call<decltype(&kelvaran_core_fn_method_agentthread_id)>("agentthread", thread, "id").text();
    EXPECT_EQ(id.size(), 36u);
    // The configuration must come back byte for byte as it was passed in.
    EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_agentthread_config)>("agentthread", thread, "config").bytes,
              config);
    // Braces make this a list of one zero byte, the encoding of an absent value, and not an empty
    // list.
    EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_agentthread_resume_id)>("agentthread", thread, "resume_id").bytes,
              ByteList{0});

    auto listed = call<decltype(&kelvaran_core_fn_method_core_threads)>("core", core, "threads");
    Fields list(listed.bytes);
    // The list is a count followed by one handle per thread.
    ASSERT_EQ(list.i32(), 1);
    std::uint64_t listed_thread = list.u64();
    EXPECT_EQ(listed_thread, thread);
    // The listing handed out a reference of its own although the number is equal, so it is
    // released separately and `thread` stays usable.
    release("agentthread", listed_thread);

    // The attachments are a list too: a count of 1, then the path.
    auto prompted = call<decltype(&kelvaran_core_fn_method_agentthread_prompt)>(
        "agentthread", thread, "prompt", text_buffer("hi"), lib().from_bytes(Bytes().i32(1).text("/a.png")));
    EXPECT_EQ(prompted.code, 0);
    {
        // CoreEvent::Thread (tag 1): thread id, then ThreadEvent::UserMessage (tag 3) with its text.
        std::lock_guard lock(received_mutex);
        // The attachment is expected on a line of its own after the prompt, marked with "@": "hi"
        // and "/a.png" give "hi\n@/a.png".
        ByteList echo = Bytes().i32(1).text(id).i32(3).text("hi\n@/a.png");
        // There is no waiting, so the event must have arrived by the time the prompt call returns.
        // Its position is left open, as other events may be in the list.
        EXPECT_NE(std::find(received.begin(), received.end(), echo), received.end());
    }

    // 5 is no accepted mode, and the call fails while its argument is converted. That gives code 2
    // with plain text, read by text(), where an error of the core gives code 1 and is read by
    // core_error.
    auto bad_mode = call<decltype(&kelvaran_core_fn_method_agentthread_set_approval_mode)>(
        "agentthread", thread, "set_approval_mode", lib().from_bytes(Bytes().i32(5)));
    EXPECT_EQ(bad_mode.code, 2);
    EXPECT_TRUE(bad_mode.text().starts_with("Failed to convert arg 'mode':\n")) << bad_mode.text();

    auto model = call<decltype(&kelvaran_core_fn_method_core_set_thread_model)>("core", core, "set_thread_model",
                                                                                text_buffer(id), text_buffer("opus"));
    ASSERT_EQ(model.code, 1);
    EXPECT_EQ(core_error(model),
              (std::pair<std::int32_t, std::string>{5, "This engine does not advertise live model selection"}));

    // No approval was requested under this id, so the core answers with error 2 and names what it
    // could not find.
    auto decided = call<decltype(&kelvaran_core_fn_method_core_decide)>("core", core, "decide", text_buffer(id + ":9"),
                                                                        lib().from_bytes(Bytes().i32(1)));
    ASSERT_EQ(decided.code, 1);
    EXPECT_EQ(core_error(decided), (std::pair<std::int32_t, std::string>{2, "approval " + id + ":9"}));

    EXPECT_EQ(
        call<decltype(&kelvaran_core_fn_method_core_close_thread)>("core", core, "close_thread", text_buffer(id)).code,
        0);
    // The first close removed the thread from the core, so the same id is now unknown and gives
    // error 2 again.
    auto again =
        call<decltype(&kelvaran_core_fn_method_core_close_thread)>("core", core, "close_thread", text_buffer(id));
    EXPECT_EQ(core_error(again), (std::pair<std::int32_t, std::string>{2, "thread " + id}));
    // The test still holds its reference, so the object can be called after the close; it answers
    // with error 5 instead of acting.
    auto late = call<decltype(&kelvaran_core_fn_method_agentthread_interrupt)>("agentthread", thread, "interrupt");
    EXPECT_EQ(core_error(late), (std::pair<std::int32_t, std::string>{5, "thread closed"}));
    // Closing through the handle succeeds on a closed thread, unlike closing by id.
    EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_agentthread_close)>("agentthread", thread, "close").code, 0);

    // These are the references from start_thread and from the constructor; the thread's goes back
    // before the core's.
    release("agentthread", thread);
    release("core", core);
}

}  // namespace
