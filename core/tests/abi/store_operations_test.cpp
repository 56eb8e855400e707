/*
 * Drives the core's history-store operations through its exported C functions and compares the raw
 * answer bytes. Before each test the fixture opens a core on a folder of its own, and afterwards
 * it frees the core and then removes the folder. Requests and expected answers are built with the
 * same byte builder, so field order and encoding are checked along with the values. Method calls
 * go through one helper, which folds the result, the error buffer and the status code into a
 * single answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_library.hpp"

using kelvaran::testing::Bytes;
using kelvaran::testing::CoreLibrary;
using ByteList = std::vector<std::uint8_t>;

namespace {

CoreLibrary& lib() { return CoreLibrary::shared(); }

// The string's own bytes go in with no length or tag in front, unlike a string inside a record.
CoreBuffer text(const std::string& value) { return lib().from_bytes(ByteList(value.begin(), value.end())); }

struct Answer {
    int code = 0;
    ByteList bytes;
};

class StoreOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart, and the test's name keeps the tests of one
        // run apart.
        folder_ =
            std::filesystem::temp_directory_path() / ("kelvaran-store-ops-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        CoreCallStatus status{};
        core_ = lib().symbol<decltype(&kelvaran_core_fn_constructor_core_open)>(
            "kelvaran_core_fn_constructor_core_open")(text(folder_.string()), &status);
        ASSERT_EQ(status.code, 0);
    }
    void TearDown() override {
        CoreCallStatus status{};
        lib().symbol<decltype(&kelvaran_core_fn_free_core)>("kelvaran_core_fn_free_core")(core_, &status);
        std::filesystem::remove_all(folder_);
    }

    // Gives every call its own reference, so core_ itself is never passed to a method and is left
    // for TearDown to free.
    std::uint64_t self() {
        CoreCallStatus status{};
        return lib().symbol<decltype(&kelvaran_core_fn_clone_core)>("kelvaran_core_fn_clone_core")(core_, &status);
    }

    template <class Function, class... Arguments>
    Answer call(const char* name, Arguments... arguments) {
        CoreCallStatus status{};
        Answer answer;
        auto function = lib().symbol<Function>(std::string("kelvaran_core_fn_method_core_") + name);
        // The operand of decltype is not evaluated, so finding out the return type takes no
        // reference and calls nothing.
        if constexpr (std::is_void_v<decltype(function(self(), arguments..., &status))>) {
            function(self(), arguments..., &status);
        } else {
            answer.bytes = lib().take(function(self(), arguments..., &status));
        }
        answer.code = status.code;
        // On failure the error buffer replaces whatever was returned, so a test has to look at
        // code to know how to read bytes.
        if (status.code != 0) answer.bytes = lib().take(status.error);
        return answer;
    }

    // caught_up is a plain byte and not a bool, so that a test can also send a value that is no
    // Boolean, such as 2.
    static ByteList run(const std::string& id, std::int32_t outcome, std::uint8_t caught_up, std::int64_t started) {
        return Bytes()
            .text(id)
            .text("routine-1")
            .i64(100)
            .u8(1)
            .i64(started)
            .none()
            .some_text("LANE-1")
            .i32(outcome)
            .none()
            .u32(2)
            .u64(5000)
            .u8(caught_up);
    }

    std::filesystem::path folder_;
    std::uint64_t core_ = 0;
};

}  // namespace

TEST_F(StoreOperations, RoutineRunsAreRecordedUpdatedAndListedNewestFirst) {
    using Record = decltype(&kelvaran_core_fn_method_core_record_routine_run);
    using Update = decltype(&kelvaran_core_fn_method_core_update_routine_run);
    using List = decltype(&kelvaran_core_fn_method_core_routine_runs);

    EXPECT_EQ(call<Record>("record_routine_run", lib().from_bytes(run("a", 2, 1, 200))).code, 0);
    EXPECT_EQ(call<Record>("record_routine_run", lib().from_bytes(run("b", 2, 0, 300))).code, 0);
    // Outcome becomes Completed; caught_up and scheduled_at stay as inserted.
    EXPECT_EQ(call<Update>("update_routine_run", lib().from_bytes(run("a", 3, 0, 200))).code, 0);

    Answer listed = call<List>("routine_runs", lib().from_bytes(Bytes().some_text("routine-1")), 10u);
    ASSERT_EQ(listed.code, 0);
    // The list starts with its count, 2. Run b started at 300 and run a at 200, so b comes first
    // although a was recorded first.
    ByteList expected = Bytes().i32(2).raw(run("b", 2, 0, 300)).raw(run("a", 3, 1, 200));
    EXPECT_EQ(listed.bytes, expected);

    Answer missing = call<Update>("update_routine_run", lib().from_bytes(run("zzz", 3, 0, 1)));
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.bytes, (ByteList)Bytes().i32(2).text("routine run zzz"));

    // Code 1 above carries an encoded error, a tag and then a text; code 2, for an argument that
    // cannot be converted, carries the bare message.
    ByteList bad_bool = run("c", 1, 2, 1);
    Answer refused = call<Record>("record_routine_run", lib().from_bytes(bad_bool));
    EXPECT_EQ(refused.code, 2);
    std::string message(refused.bytes.begin(), refused.bytes.end());
    EXPECT_EQ(message, "Failed to convert arg 'run':\nunexpected byte for Boolean");
}

TEST_F(StoreOperations, EmptyStoreAnswersEmptyLists) {
    // An empty list is just its 32-bit count of zero, hence four zero bytes.
    const ByteList empty_list{0, 0, 0, 0};
    EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_core_thread_history)>("thread_history", text("LANE")).bytes,
              empty_list);
    EXPECT_EQ(call<decltype(&kelvaran_core_fn_method_core_usage)>("usage", std::int64_t{0}).bytes, empty_list);
    Answer found = call<decltype(&kelvaran_core_fn_method_core_search_messages)>(
        "search_messages", text("hello"), lib().from_bytes(Bytes().i32(1).text("LANE").text("T").text("claude").none()),
        lib().from_bytes(Bytes().none()));
    EXPECT_EQ(found.code, 0);
    EXPECT_EQ(found.bytes, empty_list);
    // Nothing was stored under this key, and deleting it still counts as success.
    EXPECT_EQ(
        call<decltype(&kelvaran_core_fn_method_core_delete_thread_history)>("delete_thread_history", text("LANE")).code,
        0);
}
