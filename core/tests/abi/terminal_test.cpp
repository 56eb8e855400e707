// Terminal sessions and one-shot commands through the exported interface, with the
// application's side of the PtyOutputSink played by a table of this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../support/scratch.hpp"
#include "core_library.hpp"

using kelvaran::testing::Bytes;
using kelvaran::testing::CoreLibrary;
using kelvaran::testing::Fields;
using kelvaran::testing::TempDir;
using ByteList = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

CoreLibrary& lib() { return CoreLibrary::shared(); }

// Every call the core made on each terminal handle, in order.
struct Panes {
    // Guards calls and output, which the callbacks write while the test's thread waits and reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, std::vector<std::string>> calls;
    std::map<std::uint64_t, std::string> output;

    // The callbacks are plain functions that get only a handle, so the table must be reachable
    // without an object. It lives for the whole process and is never cleared, so each test needs a
    // pane handle of its own.
    static Panes& get() {
        static Panes panes;
        return panes;
    }
    void record(std::uint64_t handle, std::string call) {
        std::lock_guard lock(mutex);
        calls[handle].push_back(std::move(call));
        changed.notify_all();
    }
    // Returns a copy of the calls once the latest one is "free", or whatever has arrived after ten
    // seconds. A timeout is not reported here; the caller notices it by the missing "free". The
    // wait gives up the mutex, so record() can run meanwhile.
    std::vector<std::string> wait_for_free(std::uint64_t handle) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return !calls[handle].empty() && calls[handle].back() == "free"; });
        return calls[handle];
    }
};

void pane_free(std::uint64_t handle) { Panes::get().record(handle, "free"); }
// A clone is the same handle, so calls made on it land in the same list as those on the original.
std::uint64_t pane_clone(std::uint64_t handle) { return handle; }
void pane_on_output(std::uint64_t handle, CoreBuffer data, void*, CoreCallStatus*) {
    // The payload is a 32-bit count followed by that many single bytes; done() then checks that
    // nothing is left over.
    Fields fields(lib().take(data));
    std::int32_t count = fields.i32();
    std::string bytes;
    for (std::int32_t i = 0; i < count; ++i) bytes += static_cast<char>(fields.u8());
    EXPECT_TRUE(fields.done());
    {
        // The inner block ends the lock before record() takes the same mutex, which is not
        // recursive and would deadlock. Storing the text before recording the call also means that
        // whoever sees the call finds its output in place.
        std::lock_guard lock(Panes::get().mutex);
        Panes::get().output[handle] += bytes;
    }
    Panes::get().record(handle, "output");
}
void pane_on_exit(std::uint64_t handle, std::int32_t code, void*, CoreCallStatus*) {
    Panes::get().record(handle, "exit " + std::to_string(code));
}
// The entries are positional and must follow the field order of the callback struct. The table has
// static storage, so the pointer handed over in SetUp stays valid after SetUp returns.
const PtyOutputSinkCallbacks kPaneCallbacks{pane_free, pane_clone, pane_on_output, pane_on_exit};

class Terminal : public ::testing::Test {
protected:
    // Calls kelvaran_core_fn_method_<name>, expecting success.
    template <class Function, class... Arguments>
    static auto method(const std::string& name, Arguments... arguments) {
        CoreCallStatus status{};
        auto function = lib().symbol<Function>("kelvaran_core_fn_method_" + name);
        // Shared by both branches below, because a void call leaves no result to hold while the
        // status is checked. A failure is reported under the method's name without stopping the
        // test, and its error buffer is freed unread.
        auto check = [&] {
            EXPECT_EQ(status.code, 0) << name;
            if (status.code != 0) lib().free_buffer(status.error);
        };
        if constexpr (std::is_void_v<decltype(function(arguments..., &status))>) {
            function(arguments..., &status);
            check();
        } else {
            auto result = function(arguments..., &status);
            check();
            return result;
        }
    }

    void SetUp() override {
        // The callbacks are registered before the core is opened, so they are in place for
        // whatever pane a test hands over.
        lib().symbol<decltype(&kelvaran_core_fn_init_callback_vtable_ptyoutputsink)>(
            "kelvaran_core_fn_init_callback_vtable_ptyoutputsink")(&kPaneCallbacks);
        CoreCallStatus status{};
        core_ = lib().symbol<decltype(&kelvaran_core_fn_constructor_core_open)>(
            "kelvaran_core_fn_constructor_core_open")(text((dir / "data").string()), &status);
        ASSERT_EQ(status.code, 0);
        // Only the first field of the returned workspace, its id, is needed; the rest is left
        // unread.
        Fields workspace(take(method<decltype(&kelvaran_core_fn_method_core_open_workspace)>(
            "core_open_workspace", clone(core_), text(dir.path().string()))));
        workspace_id_ = workspace.text();
    }
    // The member dir is destroyed only after TearDown, so the core is released while the folder
    // object still exists.
    void TearDown() override { release(core_); }

    static CoreBuffer text(const std::string& value) { return lib().from_bytes(ByteList(value.begin(), value.end())); }
    static CoreBuffer value(const Bytes& bytes) { return lib().from_bytes(bytes.get()); }
    // Makes the reference that one call uses up as its self argument; core_ stays with the fixture
    // until TearDown.
    static std::uint64_t clone(std::uint64_t handle) {
        CoreCallStatus status{};
        return lib().symbol<decltype(&kelvaran_core_fn_clone_core)>("kelvaran_core_fn_clone_core")(handle, &status);
    }
    static void release(std::uint64_t handle) {
        CoreCallStatus status{};
        lib().symbol<decltype(&kelvaran_core_fn_free_core)>("kelvaran_core_fn_free_core")(handle, &status);
    }
    ByteList take(CoreBuffer buffer) { return lib().take(buffer); }

    TempDir dir;
    std::uint64_t core_ = 0;
    std::string workspace_id_;
};

}  // namespace

TEST_F(Terminal, SessionThroughTheInterfaceEndsWithExitThenFree) {
    const std::uint64_t pane = 0x1001;
    Bytes engine;
    engine.i32(11).text("/bin/sh");  // Engine::Other
    Bytes args;
    // The shell blocks in read until the test writes a line, so the session is still running while
    // its id and the open count are checked.
    args.i32(2).text("-c").text(R"(read line; printf 'got:%s' "$line"; exit 7)");
    // Called directly and not through method(), because the failure message below shows the error
    // text that method() would free unread.
    CoreCallStatus status{};
    std::uint64_t session = lib().symbol<decltype(&kelvaran_core_fn_method_core_spawn_engine_terminal)>(
        "kelvaran_core_fn_method_core_spawn_engine_terminal")(
        clone(core_), text(workspace_id_), value(engine), value(args), value(Bytes().none()), 80, 24, pane, &status);
    ASSERT_EQ(status.code, 0) << lib().take_text(status.error);
    ASSERT_NE(session, 0u);
    // The core's handles are expected to be even, while the pane handles this file passes in, such
    // as 0x1001, are odd, which keeps the two apart.
    EXPECT_EQ(session % 2, 0u);
    // Each session method gets a fresh clone, so the original handle is still there to be freed at
    // the end.
    auto session_ref = [&] {
        CoreCallStatus clone_status{};
        return lib().symbol<decltype(&kelvaran_core_fn_clone_ptysession)>("kelvaran_core_fn_clone_ptysession")(
            session, &clone_status);
    };

    std::string session_id =
        lib().take_text(method<decltype(&kelvaran_core_fn_method_ptysession_id)>("ptysession_id", session_ref()));
    EXPECT_EQ(session_id.size(), 36u);
    EXPECT_EQ(method<decltype(&kelvaran_core_fn_method_core_open_pty_count)>("core_open_pty_count", clone(core_)), 1u);
    Bytes keys;
    // A byte list again: the count 3, then h, i and the newline that completes the line for read.
    keys.i32(3).u8('h').u8('i').u8('\n');
    method<decltype(&kelvaran_core_fn_method_ptysession_write)>("ptysession_write", session_ref(), value(keys));
    method<decltype(&kelvaran_core_fn_method_ptysession_resize)>("ptysession_resize", session_ref(), std::uint16_t{120},
                                                                 std::uint16_t{40});

    // Once "free" has been recorded no further call is expected, so the output and the statistics
    // can be compared as final.
    auto calls = Panes::get().wait_for_free(pane);
    // One output, the exit and the free make at least three. The check is fatal because the next
    // line steps two back from the end.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"exit 7", "free"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "free"), 1);
    {
        std::lock_guard lock(Panes::get().mutex);
        // The first "hi" is the terminal echoing the input, with the newline turned into \r\n;
        // "got:hi" is what the script prints.
        EXPECT_EQ(Panes::get().output[pane], "hi\r\ngot:hi");
    }
    EXPECT_EQ(method<decltype(&kelvaran_core_fn_method_ptysession_is_alive)>("ptysession_is_alive", session_ref()), 0);
    Fields stats(take(method<decltype(&kelvaran_core_fn_method_ptysession_stats)>("ptysession_stats", session_ref())));
    // "hi\r\n" is 4 bytes and "got:hi" is 6, together 10.
    EXPECT_EQ(stats.u64(), 10u);
    // The second figure is the number of output calls: all recorded calls less the exit and the
    // free.
    EXPECT_EQ(stats.u64(), static_cast<std::uint64_t>(calls.size() - 2));
    EXPECT_TRUE(stats.done());

    // Killing an ended session and closing an unknown one change nothing.
    method<decltype(&kelvaran_core_fn_method_ptysession_kill)>("ptysession_kill", session_ref());
    method<decltype(&kelvaran_core_fn_method_core_close_pty)>("core_close_pty", clone(core_), text("unknown"));
    // An ended session still counts as open until it is closed by its id, which the next call
    // does.
    EXPECT_EQ(method<decltype(&kelvaran_core_fn_method_core_open_pty_count)>("core_open_pty_count", clone(core_)), 1u);
    method<decltype(&kelvaran_core_fn_method_core_close_pty)>("core_close_pty", clone(core_), text(session_id));
    EXPECT_EQ(method<decltype(&kelvaran_core_fn_method_core_open_pty_count)>("core_open_pty_count", clone(core_)), 0u);
    CoreCallStatus free_status{};
    lib().symbol<decltype(&kelvaran_core_fn_free_ptysession)>("kelvaran_core_fn_free_ptysession")(session,
                                                                                                  &free_status);
    EXPECT_EQ(free_status.code, 0);
}

TEST_F(Terminal, FailedSpawnFreesThePaneWithoutCallingIt) {
    const std::uint64_t pane = 0x2001;
    CoreCallStatus status{};
    std::uint64_t session =
        lib().symbol<decltype(&kelvaran_core_fn_method_core_spawn_shell)>("kelvaran_core_fn_method_core_spawn_shell")(
            clone(core_), text("no-such-workspace"), value(Bytes().none()), 80, 24, pane, &status);
    EXPECT_EQ(session, 0u);
    ASSERT_EQ(status.code, 1);
    Fields error(lib().take(status.error));
    EXPECT_EQ(error.i32(), 2);  // NotFound
    EXPECT_EQ(error.text(), "workspace no-such-workspace");
    // The pane belongs to the core as soon as the call is made, so a failed spawn must still free
    // it, with no output or exit call before that.
    EXPECT_EQ(Panes::get().wait_for_free(pane), std::vector<std::string>{"free"});
}

TEST_F(Terminal, RunCommandResultCrossesTheInterface) {
    auto run = [&](const std::string& command) {
        return Fields(take(method<decltype(&kelvaran_core_fn_method_core_run_command)>(
            "core_run_command", clone(core_), text(dir.path().string()), text(command), std::uint32_t{10})));
    };
    // The doubled backslashes leave \033 for the shell's printf to turn into escape characters.
    // The bold sequences must be gone from the returned text.
    Fields exited = run("printf 'done \\033[1mbold\\033[0m'; exit 2");
    EXPECT_EQ(exited.u8(), 1);
    EXPECT_EQ(exited.i32(), 2);
    EXPECT_EQ(exited.text(), "done bold");
    EXPECT_EQ(exited.u8(), 0);
    EXPECT_TRUE(exited.done());

    CoreCallStatus status{};
    auto missing = (dir / "missing").string();
    // A failure is expected, so this bypasses method(), which would report it. The folder is never
    // created, and the error has to name both the shell and that folder.
    lib().symbol<decltype(&kelvaran_core_fn_method_core_run_command)>("kelvaran_core_fn_method_core_run_command")(
        clone(core_), text(missing), text("true"), 1, &status);
    ASSERT_EQ(status.code, 1);
    Fields error(lib().take(status.error));
    EXPECT_EQ(error.i32(), 1);  // Io
    EXPECT_EQ(error.text(), "could not start /bin/zsh in " + missing + ": No such file or directory");
}
