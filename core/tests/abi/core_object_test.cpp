/*
 * Uses a core object as an application would, through exported functions that work on real
 * folders, a git repository and small scripts acting as engines. SetUp installs the sink table,
 * clears the shared Received record and opens a core in a temporary folder; TearDown gives that
 * core back. In between, call() passes a fresh reference to a method and turns the result or error
 * into an Outcome, which Fields can decode. Events go the other way: the core calls sink_on_event,
 * which stores the bytes under the sink's handle for events_of() to read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../support/scratch.hpp"
#include "core_library.hpp"

using kelvaran::testing::Bytes;
using kelvaran::testing::CoreLibrary;
using kelvaran::testing::Fields;
using kelvaran::testing::ScopedEnvironment;
using kelvaran::testing::TempDir;
using kelvaran::testing::write_file;
using kelvaran::testing::write_script;
using ByteList = std::vector<std::uint8_t>;

namespace {

CoreLibrary& lib() { return CoreLibrary::shared(); }

// The application's event sinks: what each handle received and how often it was freed.
struct Received {
    std::mutex mutex;
    std::map<std::uint64_t, std::vector<ByteList>> events;
    std::map<std::uint64_t, int> frees;

    static Received& get() {
        static Received received;
        return received;
    }
};

void sink_free(std::uint64_t handle) {
    std::lock_guard lock(Received::get().mutex);
    ++Received::get().frees[handle];
}
std::uint64_t sink_clone(std::uint64_t handle) { return handle; }
void sink_on_event(std::uint64_t handle, CoreBuffer event, void*, CoreCallStatus*) {
    // Copies and frees the buffer before locking, so the mutex covers only the change to the
    // record.
    auto bytes = lib().take(event);
    std::lock_guard lock(Received::get().mutex);
    Received::get().events[handle].push_back(bytes);
}
const CoreEventSinkCallbacks kSinkCallbacks{sink_free, sink_clone, sink_on_event};

struct Workspace {
    std::string id, path, name;
    std::optional<std::string> git_root;
};

// The reads must follow the order of the encoding. It does not check for leftover bytes, because
// workspaces() reads several entries from one buffer.
Workspace read_workspace(Fields& fields) {
    Workspace workspace;
    workspace.id = fields.text();
    workspace.path = fields.text();
    workspace.name = fields.text();
    workspace.git_root = fields.optional_text();
    return workspace;
}

// The reverse of read_workspace, used to build the expected events from workspaces the core
// returned.
ByteList workspace_bytes(const Workspace& w) {
    Bytes bytes;
    bytes.text(w.id).text(w.path).text(w.name);
    if (w.git_root) {
        bytes.some_text(*w.git_root);
    } else {
        bytes.none();
    }
    return bytes;
}

// The outcome of one exported call: its status code, and the result or error bytes.
struct Outcome {
    std::int8_t code = 0;
    // Holds the result when code is 0, otherwise the error.
    ByteList bytes;

    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
    // A CoreError as its variant tag and text.
    std::pair<std::int32_t, std::string> core_error() const {
        // Meant for code 1 only. With code 2 the bytes are a bare message, without a tag or
        // length.
        Fields fields(bytes);
        auto tag = fields.i32();
        return {tag, fields.text()};
    }
};

class CoreObject : public ::testing::Test {
protected:
    void SetUp() override {
        lib().symbol<decltype(&kelvaran_core_fn_init_callback_vtable_coreeventsink)>(
            "kelvaran_core_fn_init_callback_vtable_coreeventsink")(&kSinkCallbacks);
        // The guard lives until SetUp ends, so it is still held while the core opens. A sink
        // callback during that time would wait for it.
        std::lock_guard lock(Received::get().mutex);
        Received::get().events.clear();
        Received::get().frees.clear();

        CoreCallStatus status{};
        core_ = lib().symbol<decltype(&kelvaran_core_fn_constructor_core_open)>(
            "kelvaran_core_fn_constructor_core_open")(text_buffer((dir / "data").string()), &status);
        ASSERT_EQ(status.code, 0);
        ASSERT_NE(core_, 0u);
        // The core's own handles are even, while the sinks in these tests use odd numbers.
        EXPECT_EQ(core_ % 2, 0u);
    }

    void TearDown() override {
        CoreCallStatus status{};
        lib().symbol<decltype(&kelvaran_core_fn_free_core)>("kelvaran_core_fn_free_core")(core_, &status);
    }

    static CoreBuffer text_buffer(const std::string& text) {
        return lib().from_bytes(ByteList(text.begin(), text.end()));
    }

    // A fresh reference for one call, as the application hands over.
    std::uint64_t self() const {
        CoreCallStatus status{};
        // A method call uses up the reference it gets, so core_ itself is not passed to one and
        // lasts until TearDown.
        return lib().symbol<decltype(&kelvaran_core_fn_clone_core)>("kelvaran_core_fn_clone_core")(core_, &status);
    }

    // Arguments must match the export without its first and last parameter, the reference and the
    // status, which are added here. A method that returns something must return a CoreBuffer.
    template <class Function, class... Arguments>
    Outcome call(const char* name, Arguments... arguments) {
        CoreCallStatus status{};
        Outcome outcome;
        auto function = lib().symbol<Function>(std::string("kelvaran_core_fn_method_core_") + name);
        // decltype does not evaluate the call, so self() clones no extra reference here.
        if constexpr (std::is_void_v<decltype(function(self(), arguments..., &status))>) {
            function(self(), arguments..., &status);
        } else {
            // The result buffer is freed even after a failure; its bytes are then replaced by
            // those of the error.
            outcome.bytes = lib().take(function(self(), arguments..., &status));
        }
        outcome.code = status.code;
        if (status.code != 0) outcome.bytes = lib().take(status.error);
        return outcome;
    }

    void subscribe(std::uint64_t sink) {
        EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_core_subscribe)>("subscribe", sink).code, 0);
    }
    Outcome open_workspace(const std::string& path) {
        return call<decltype(&kelvaran_core_fn_method_core_open_workspace)>("open_workspace", text_buffer(path));
    }
    Outcome close_workspace(const std::string& id) {
        return call<decltype(&kelvaran_core_fn_method_core_close_workspace)>("close_workspace", text_buffer(id));
    }
    std::vector<Workspace> workspaces() {
        Outcome outcome = call<decltype(&kelvaran_core_fn_method_core_workspaces)>("workspaces");
        EXPECT_EQ(outcome.code, 0);
        Fields fields(outcome.bytes);
        // A list is a count followed by its entries, so the count sizes the vector before the
        // entries are read.
        std::vector<Workspace> list(static_cast<std::size_t>(fields.i32()));
        for (auto& workspace : list) workspace = read_workspace(fields);
        EXPECT_TRUE(fields.done());
        return list;
    }

    std::vector<ByteList> events_of(std::uint64_t sink) {
        std::lock_guard lock(Received::get().mutex);
        // Returns a copy made under the lock. A sink that received nothing yields an empty list.
        return Received::get().events[sink];
    }

    TempDir dir;
    std::uint64_t core_ = 0;
};

const ByteList kSubscribed = Bytes().i32(8).i32(1).text("core subscribed");

// The single quotes hold only while the folder's path contains none itself. A failed ASSERT leaves
// just this function, so the calling test carries on.
void git_in(const std::filesystem::path& folder, const std::string& arguments) {
    std::string command = "git -C '" + folder.string() + "' " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

TEST_F(CoreObject, DataDirIsTheTextItWasOpenedWith) {
    Outcome outcome = call<decltype(&kelvaran_core_fn_method_core_data_dir)>("data_dir");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.text(), (dir / "data").string());
}

TEST_F(CoreObject, OpeningCreatesTheStoreOrFailsWithIo) {
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "kelvaran.sqlite"));

    // A regular file stands where a parent folder is needed, so the data folder cannot be created.
    write_file(dir / "file", "x");
    CoreCallStatus status{};
    std::uint64_t handle = lib().symbol<decltype(&kelvaran_core_fn_constructor_core_open)>(
        "kelvaran_core_fn_constructor_core_open")(text_buffer((dir / "file" / "data").string()), &status);
    // A failed open returns handle 0 and code 1, whose error is a tag and a text.
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(status.code, 1);
    Outcome failure{status.code, lib().take(status.error)};
    EXPECT_EQ(failure.core_error().first, 1);
    EXPECT_FALSE(failure.core_error().second.empty());
}

TEST_F(CoreObject, SubscribeSaysCoreSubscribedToTheNewSinkOnly) {
    subscribe(3);
    EXPECT_EQ(events_of(3), std::vector<ByteList>{kSubscribed});

    // The new sink replaces the old one: handle 3 is released once and gets no second greeting,
    // while 5 is still held.
    subscribe(5);
    EXPECT_EQ(events_of(3), std::vector<ByteList>{kSubscribed});
    EXPECT_EQ(events_of(5), std::vector<ByteList>{kSubscribed});
    // Taken only now because events_of() locks the same mutex, which is not recursive. count() is
    // used for 5 since operator[] would insert the key.
    std::lock_guard lock(Received::get().mutex);
    EXPECT_EQ(Received::get().frees[3], 1);
    EXPECT_EQ(Received::get().frees.count(5), 0u);
}

TEST_F(CoreObject, EventsBeforeAnySubscribeAreLost) {
    // Opening a workspace sends an event, as the next test shows, but nothing is kept for a later
    // subscriber.
    ASSERT_EQ(open_workspace(dir.path().string()).code, 0);
    subscribe(7);
    EXPECT_EQ(events_of(7), std::vector<ByteList>{kSubscribed});
}

TEST_F(CoreObject, WorkspacesInRepositoriesAndPlainFolders) {
    subscribe(9);
    auto repo = dir / "repo";
    std::filesystem::create_directories(repo / "sub");
    git_in(repo, "init -q");
    std::filesystem::create_directory_symlink(repo / "sub", dir / "link");
    std::filesystem::create_directories(dir / "plain");

    // Opened through the symlink, the workspace must still report the real folder: path repo/sub,
    // name "sub" and not "link", with the parent repo as git root.
    Outcome in_repo = open_workspace((dir / "link").string());
    ASSERT_EQ(in_repo.code, 0) << in_repo.text();
    Fields fields(in_repo.bytes);
    Workspace sub = read_workspace(fields);
    EXPECT_TRUE(fields.done());
    // The pattern of a random UUID: the third group starts with version 4, the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(
        std::regex_match(sub.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << sub.id;
    EXPECT_EQ(sub.path, (repo / "sub").string());
    EXPECT_EQ(sub.name, "sub");
    EXPECT_EQ(sub.git_root, repo.string());

    Outcome outside = open_workspace((dir / "plain").string());
    ASSERT_EQ(outside.code, 0);
    Fields plain_fields(outside.bytes);
    Workspace plain = read_workspace(plain_fields);
    EXPECT_EQ(plain.name, "plain");
    EXPECT_FALSE(plain.git_root);
    EXPECT_NE(plain.id, sub.id);

    // The root has no last path component, so its name is the whole path.
    Outcome root = open_workspace("/");
    ASSERT_EQ(root.code, 0);
    Fields root_fields(root.bytes);
    Workspace filesystem_root = read_workspace(root_fields);
    EXPECT_EQ(filesystem_root.path, "/");
    EXPECT_EQ(filesystem_root.name, "/");

    auto list = workspaces();
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& workspace : list) ids.push_back(workspace.id);
    // Both id lists are sorted, so the test does not depend on the order of the core's list.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected_ids{sub.id, plain.id, filesystem_root.id};
    std::sort(expected_ids.begin(), expected_ids.end());
    EXPECT_EQ(ids, expected_ids);

    EXPECT_EQ(close_workspace(plain.id).code, 0);
    EXPECT_EQ(workspaces().size(), 2u);
    // The second close finds nothing and fails with tag 2. It also sends no event, so
    // expected_events holds a single entry with tag 4.
    Outcome again = close_workspace(plain.id);
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.core_error(), std::make_pair(2, "workspace " + plain.id));

    std::vector<ByteList> expected_events = {
        kSubscribed,
        Bytes().i32(3).raw(workspace_bytes(sub)),
        Bytes().i32(3).raw(workspace_bytes(plain)),
        Bytes().i32(3).raw(workspace_bytes(filesystem_root)),
        Bytes().i32(4).text(plain.id),
    };
    EXPECT_EQ(events_of(9), expected_events);
}

TEST_F(CoreObject, OpeningWhatIsNoFolderFailsWithNotFound) {
    write_file(dir / "file.txt", "x");
    // A file, a missing path and an empty text fail alike. The error repeats the path as given, so
    // the empty one leaves "directory " with its trailing space.
    for (const std::string& path : {(dir / "file.txt").string(), (dir / "missing").string(), std::string("")}) {
        Outcome outcome = open_workspace(path);
        EXPECT_EQ(outcome.code, 1) << path;
        EXPECT_EQ(outcome.core_error(), std::make_pair(2, "directory " + path));
    }
    EXPECT_TRUE(workspaces().empty());
}

TEST_F(CoreObject, MalformedArgumentsAreInternalFailures) {
    // The highest engine tag used in these tests is 11, so 12 cannot be decoded. The failure has
    // code 2 and a bare message, not a CoreError.
    Outcome bad_tag =
        call<decltype(&kelvaran_core_fn_method_core_engine_auth)>("engine_auth", lib().from_bytes(Bytes().i32(12)));
    EXPECT_EQ(bad_tag.code, 2);
    EXPECT_EQ(bad_tag.text(), "Failed to convert arg 'engine':\nInvalid Engine enum value: 12");

    CoreCallStatus status{};
    auto probe_version = lib().symbol<decltype(&kelvaran_core_fn_func_probe_engine_version)>(
        "kelvaran_core_fn_func_probe_engine_version");
    CoreBuffer result = probe_version(lib().from_bytes(Bytes().i32(12)), &status);
    EXPECT_EQ(status.code, 2);
    // A failed call returns an empty buffer, so only the error is taken.
    EXPECT_EQ(result.length, 0u);
    EXPECT_EQ(lib().take_text(status.error), "Failed to convert arg 'engine':\nInvalid Engine enum value: 12");
}

TEST_F(CoreObject, EnginesThroughTheInterface) {
    ScopedEnvironment env;
    std::filesystem::create_directories(dir / "bin");
    write_script(dir / "bin" / "codex", "printf 'codex 0.9.1\\n'");
    write_script(dir / "bin" / "gemini", "");
    // The bin folder is not put on PATH by the test. Only this script's output names it, as a
    // colon-separated list, and SHELL makes the core run the script.
    write_script(dir / "login-shell", "printf '%s' '" + (dir / "bin").string() + ":/usr/bin:/bin'");
    env.set("SHELL", (dir / "login-shell").string());
    env.set("HOME", dir.path().string());
    // Clears overrides from the surrounding environment that would change the expected list. The
    // Kimi one is set afterwards, as this loop would remove it.
    for (const char* key :
         {"QV_ENGINE_BINARY_CLAUDE", "QV_ENGINE_BINARY_CODEX", "QV_ENGINE_BINARY_CURSOR_AGENT", "QV_ENGINE_BINARY_GROK",
          "QV_ENGINE_BINARY_OPENCODE", "QV_ENGINE_BINARY_DROID", "QV_ENGINE_BINARY_COPILOT", "QV_ENGINE_BINARY_GEMINI",
          "QV_ENGINE_BINARY_KIMI", "QV_ENGINE_BINARY_MUSE"})
        env.unset(key);
    env.set("QV_ENGINE_BINARY_KIMI", "/opt/kimi");

    // A count of 3, then per engine its tag, path, an absent optional text and a closing number.
    // Kimi is listed with the override's path, although the test creates no file there.
    ByteList expected = Bytes()
                            .i32(3)
                            .i32(2)
                            .text((dir / "bin" / "codex").string())
                            .none()
                            .i32(2)
                            .i32(8)
                            .text((dir / "bin" / "gemini").string())
                            .none()
                            .i32(3)
                            .i32(9)
                            .text("/opt/kimi")
                            .none()
                            .i32(4);
    CoreCallStatus status{};
    auto detect = lib().symbol<decltype(&kelvaran_core_fn_func_detect_engines)>("kelvaran_core_fn_func_detect_engines");
    EXPECT_EQ(lib().take(detect(&status)), expected);
    EXPECT_EQ(status.code, 0);
    Outcome engines = call<decltype(&kelvaran_core_fn_method_core_engines)>("engines");
    EXPECT_EQ(engines.code, 0);
    EXPECT_EQ(engines.bytes, expected);

    auto probe_version = lib().symbol<decltype(&kelvaran_core_fn_func_probe_engine_version)>(
        "kelvaran_core_fn_func_probe_engine_version");
    // The script prints a newline after the version, and the result comes without it.
    EXPECT_EQ(lib().take(probe_version(lib().from_bytes(Bytes().i32(2)), &status)),
              ByteList(Bytes().some_text("codex 0.9.1")));
    // Engine 1 is not among the detected ones: the answer is an absent value with status 0, not an
    // error.
    EXPECT_EQ(lib().take(probe_version(lib().from_bytes(Bytes().i32(1)), &status)), ByteList(Bytes().none()));
    EXPECT_EQ(status.code, 0);

    write_file(dir / ".gemini" / "oauth_creds.json", R"({"refresh_token": "r"})", 0600);
    write_file(dir / ".gemini" / "google_accounts.json", R"({"active": "ann@example.com"})", 0600);
    Outcome gemini =
        call<decltype(&kelvaran_core_fn_method_core_engine_auth)>("engine_auth", lib().from_bytes(Bytes().i32(8)));
    EXPECT_EQ(gemini.code, 0);
    EXPECT_EQ(gemini.bytes, ByteList(Bytes().i32(1).some_text("ann@example.com")));
    // Tag 11 carries a name of its own, which comes back in the message.
    Outcome other = call<decltype(&kelvaran_core_fn_method_core_engine_auth)>(
        "engine_auth", lib().from_bytes(Bytes().i32(11).text("my-tool")));
    EXPECT_EQ(other.bytes, ByteList(Bytes().i32(3).text("no sign-in probe for my-tool")));
    // The temporary HOME holds sign-in files only for Gemini, so engine 4 answers with tag 2 and
    // nothing more.
    Outcome signed_out =
        call<decltype(&kelvaran_core_fn_method_core_engine_auth)>("engine_auth", lib().from_bytes(Bytes().i32(4)));
    EXPECT_EQ(signed_out.bytes, ByteList(Bytes().i32(2)));
}
