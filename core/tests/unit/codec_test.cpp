/*
 * Pins the byte format shared by write() and lift(). encode() sends a value through a fresh
 * Writer; the tests compare the result with bytes written by hand, lift it back to an equal value,
 * or give lift() broken input and check the ReadFailure it throws. Numbers are big-endian, texts
 * and lists start with a four-byte count, options with one byte, and variants with a four-byte tag
 * counted from 1. The memory tests share thread-local counters, filled by sanitizer hooks while
 * allocations_in() runs a callback, to show that a list's count is checked against the bytes left
 * before memory is taken for it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "binding/buffer.hpp"
#include "binding/codec.hpp"
#include "engines/engine_info.hpp"
#include "error/core_error.hpp"
#include "events/core_event.hpp"
#include "history/records.hpp"
#include "pty/pty_stats.hpp"
#include "thread/thread_config.hpp"

using namespace kelvaran;
using namespace kelvaran::binding;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies the bytes into a vector of its own, so the result does not depend on the local writer,
// which is gone on return.
template <class T>
Bytes encode(const T& value) {
    Writer writer;
    write(writer, value);
    auto bytes = writer.bytes();
    return Bytes(bytes.begin(), bytes.end());
}

// Builds the expected form of a text by hand instead of through Writer, so that a wrong writer
// cannot confirm itself. Only the lowest byte of the count is filled, so the text may have at most
// 255 bytes: "aider" gives 0, 0, 0, 5 and its five letters.
Bytes text_bytes(const std::string& text) {
    Bytes bytes{0, 0, 0, static_cast<std::uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Mixes what is easy to get wrong in one record: a list of records, options both absent and
// present, and texts whose byte count differs from their character count. "done ✓" has 6
// characters but 8 bytes in UTF-8, so a count of characters would not read back.
ToolCall sample_call() {
    return ToolCall{"call-1",
                    ToolCallKind::Edit,
                    "Edit main.cpp",
                    "main.cpp",
                    ToolCallStatus::InProgress,
                    {FileDiff{"main.cpp", std::nullopt, "int main() {}"}, FileDiff{"ä.txt", "alt", "neu"}},
                    std::nullopt,
                    "done ✓"};
}

// The sanitizers' allocator hooks (absent in a build without a sanitizer).
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                                                   std::size_t),
                                                                               void (*free_hook)(const volatile void*));

// `largest` shows one oversized reservation, while `total` also shows memory taken in many small
// steps.
struct Allocations {
    std::size_t largest = 0;
    std::size_t total = 0;
};

// The hooks stay installed for the whole process, so this flag limits the counting to one thread
// and to the time a measured call runs.
thread_local bool recording_allocations = false;
thread_local Allocations recorded;

// Runs inside the allocator, so it only compares and adds; allocating here would call the hook
// again.
void note_allocation(const volatile void*, std::size_t size) {
    if (!recording_allocations) return;
    recorded.largest = std::max(recorded.largest, size);
    recorded.total += size;
}
// Releases are not subtracted, so `total` is the sum of all that was requested and not the memory
// held at one time.
void note_release(const volatile void*) {}

// Runs `call`, and returns the largest single allocation and the sum of all that this thread
// made meanwhile; absent when no sanitizer reports allocations (`call` runs all the same).
std::optional<Allocations> allocations_in(const std::function<void()>& call) {
    // The weak symbol is null without a sanitizer and has to be tested before it is called. Being
    // static, the installation happens once; a second one would count each allocation twice.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                               __sanitizer_install_malloc_and_free_hooks(note_allocation, note_release) != 0;
    recorded = {};
    // Switched on only around `call`. An exception leaving `call` would skip the line that
    // switches it off, so callbacks have to catch ReadFailure themselves.
    recording_allocations = hooked;
    call();
    recording_allocations = false;
    if (!hooked) return std::nullopt;
    return recorded;
}

// The encoded size of a default value, the smallest any value of the type has (for an enum
// with payloads, the smallest over its variants' defaults).
template <class T>
std::size_t default_encoded_size() {
    if constexpr (TaggedUnion<T>) {
        // Encodes one default value per alternative and takes the smallest size, because T{} would
        // measure a single alternative that need not be the shortest. For AuthStatus, SignedIn
        // without a detail takes 5 bytes (tag and option byte), but Unknown with an empty text
        // takes 8 (tag and count).
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::min({encode(T{std::variant_alternative_t<I, typename T::Value>{}}).size()...});
        }(std::make_index_sequence<std::variant_size_v<typename T::Value>>{});
    } else {
        return encode(T{}).size();
    }
}

}  // namespace

// A round trip cannot notice a change made alike in writer and reader; these literals can.
// Changing one of them means changing the format for whoever reads it on the other side.
TEST(Codec, GoldenBytes) {
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // Nested variants simply follow each other: CoreEvent::Thread is its own tag 1, the thread id
    // as a text, then the inner event's tag 1. An absent option is the single byte 0, while a
    // present empty text is 1 followed by a count of 0, so the two stay distinct.
    const Case cases[] = {
        {"Usage", encode(Usage{1, 2}), {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"CoreError::NotFound", encode(CoreError::not_found("x")), {0, 0, 0, 2, 0, 0, 0, 1, 'x'}},
        {"ThreadEvent::Started", encode(ThreadEvent{ThreadEvent::Started{}}), {0, 0, 0, 1}},
        {"CoreEvent::Thread(Started)", encode(CoreEvent{CoreEvent::Thread{"t1", ThreadEvent::Started{}}}),
         concat({{0, 0, 0, 1}, text_bytes("t1"), {0, 0, 0, 1}})},
        {"absent text", encode(std::optional<std::string>{}), {0}},
        {"present empty text", encode(std::optional<std::string>{""}), {1, 0, 0, 0, 0}},
        {"Engine::Other", encode(Engine::other("aider")), concat({{0, 0, 0, 11}, text_bytes("aider")})},
        {"Engine::Codex", encode(Engine::named(Engine::Kind::Codex)), {0, 0, 0, 2}},
        {"negative i32", encode(std::int32_t{-1}), {0xff, 0xff, 0xff, 0xff}},
        {"large u32 not sign-extended", encode(std::uint32_t{0x80000001u}), {0x80, 0, 0, 1}},
        {"large u64", encode(std::uint64_t{0xfedcba9876543210ull}), {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}},
        {"negative i64", encode(std::int64_t{-2}), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
        {"list of bytes", encode(Bytes{7, 8}), {0, 0, 0, 2, 7, 8}},
        {"ApprovalMode tags from 1", encode(ApprovalMode::FullAccess), {0, 0, 0, 4}},
        {"AuthStatus::SignedIn absent detail", encode(AuthStatus{AuthStatus::SignedIn{}}), {0, 0, 0, 1, 0}},
        {"AuthStatus::Unknown", encode(AuthStatus{AuthStatus::Unknown{"t"}}), concat({{0, 0, 0, 3}, text_bytes("t")})},
        {"conflicts absent vs empty",
         concat({encode(std::optional<std::vector<std::string>>{}),
                 encode(std::optional<std::vector<std::string>>{std::vector<std::string>{}})}),
         {0, 1, 0, 0, 0, 0}},
        {"Diagnostic", encode(CoreEvent{CoreEvent::Diagnostic{DiagLevel::Warn, "w"}}),
         concat({{0, 0, 0, 8, 0, 0, 0, 2}, text_bytes("w")})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Codec, EveryTypeRoundTrips) {
    ToolCall call = sample_call();
    std::vector<std::function<void()>> checks;
    // Deduces the type from the argument and strips const and reference, so that lift<T>() gets
    // the plain type. Each check holds a copy of its value and runs at the end of the test; the
    // type name in the message tells the checks apart, as they have no names.
    auto round_trip = [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        checks.push_back([value] {
            auto bytes = encode(value);
            EXPECT_EQ(lift<T>(bytes), value) << "type " << typeid(T).name();
        });
    };
    round_trip(ThreadConfig{"ws",
                            Engine::other("aider"),
                            "/tmp/x",
                            ApprovalMode::AcceptEdits,
                            "opus",
                            {"http://127.0.0.1:1/mcp?token=a"},
                            std::nullopt,
                            "be brief",
                            "high",
                            "LANE-1"});
    round_trip(EngineInfo{Engine::named(Engine::Kind::GeminiCli), "/usr/bin/gemini", std::nullopt, LaneProtocol::Acp});
    round_trip(call);
    round_trip(FileDiff{"p", "", ""});
    round_trip(ApprovalRequest{"t:1", "t", call, "needs write"});
    // The ends of the unsigned 64-bit range; a detour through a signed or floating-point number
    // would be noticed here.
    round_trip(Usage{UINT64_MAX, 0});
    round_trip(UsageRow{-5, std::nullopt, "claude", "/w", 1, 2, 3, 4, 5});
    round_trip(
        RoutineRun{"r", "routine", 100, 101, std::nullopt, "LANE", RoutineRunOutcome::CaughtUp, "boom", 3, 9000, true});
    round_trip(WorkspaceInfo{"id", "/", "/", std::nullopt});
    round_trip(WorktreeInfo{"/w/.qv/worktrees/a", "qv/a", "id"});
    // Together with the next line this covers the conflict list as present and as absent, which
    // encode differently.
    round_trip(WorktreeStatus{"qv/a", "main", 2, 1, true, std::vector<std::string>{"a.txt"}});
    round_trip(WorktreeStatus{"qv/a", "main", 0, 0, false, std::nullopt});
    round_trip(MergeResult{"abc", {}});
    round_trip(MergeResult{std::nullopt, {"x", "y"}});
    round_trip(ChangedFile{"a b.txt", "?", 3, 0, "+a\n"});
    round_trip(CommandResult{std::nullopt, "", true});
    round_trip(CommandResult{-1, "out", false});
    round_trip(MessageSearchResult{"s", "title", "codex", 1700000000, "…[match]…"});
    round_trip(SearchSession{"s", "t", "e", "agent"});
    round_trip(SessionModel{"m", "Model", std::vector<std::string>{"low", "high"}, "low"});
    round_trip(PtyStats{10, 2});
    round_trip(LaneProtocol::None);
    round_trip(ApprovalDecision::AllowForSession);
    round_trip(StopReason::Error);
    round_trip(ToolCallKind::Think);
    round_trip(ToolCallStatus::Cancelled);
    round_trip(MergeMode::Squash);
    round_trip(RoutineRunOutcome::Skipped);
    round_trip(DiagLevel::Error);
    round_trip(AuthStatus{AuthStatus::SignedIn{"ann@example.com"}});
    round_trip(AuthStatus{AuthStatus::SignedOut{}});
    // Leaves out the last kind. The engine that carries a name of its own, Engine::other("aider"),
    // goes through in the ThreadConfig above.
    for (int kind = 0; kind < Engine::kind_count - 1; ++kind)
        round_trip(Engine::named(static_cast<Engine::Kind>(kind)));
    for (int kind = 0; kind < CoreError::kind_count; ++kind)
        round_trip(CoreError{static_cast<CoreError::Kind>(kind), "message " + std::to_string(kind)});
    // The array's element type turns each alternative into a ThreadEvent, so round_trip() deduces
    // the variant and the tag is written and read too.
    const ThreadEvent thread_events[] = {
        ThreadEvent::Started{},
        ThreadEvent::SessionModels{{SessionModel{"a", "A", std::nullopt, std::nullopt}}, "a"},
        ThreadEvent::UserMessage{"hi 👋🏽"},
        ThreadEvent::MessageDelta{"x"},
        ThreadEvent::ThoughtDelta{""},
        ThreadEvent::ToolCallStarted{call},
        ThreadEvent::ToolCallUpdated{call},
        ThreadEvent::ApprovalRequested{ApprovalRequest{"t:r", "t", call, std::nullopt}},
        ThreadEvent::PlanUpdated{{"one", "two"}},
        ThreadEvent::TurnCompleted{StopReason::MaxTokens, Usage{5, 6}},
        ThreadEvent::Exited{-9, "tail"},
        ThreadEvent::Error{"bad"},
    };
    // Each event goes through alone and again inside a CoreEvent, where the thread id stands
    // between the outer and the inner tag.
    for (const auto& event : thread_events) {
        round_trip(event);
        round_trip(CoreEvent{CoreEvent::Thread{"thread", event}});
    }
    round_trip(CoreEvent{CoreEvent::PtyExited{"pty", 3}});
    round_trip(CoreEvent{CoreEvent::WorkspaceOpened{WorkspaceInfo{"i", "/p", "p", "/p"}}});
    round_trip(CoreEvent{CoreEvent::WorkspaceClosed{"i"}});
    round_trip(CoreEvent{CoreEvent::WorktreeCreated{WorktreeInfo{"a", "b", "c"}}});
    round_trip(CoreEvent{CoreEvent::WorktreeRemoved{"a"}});
    round_trip(CoreEvent{CoreEvent::WorktreeMerged{"w", "p"}});
    round_trip(CoreEvent{CoreEvent::Diagnostic{DiagLevel::Info, "core subscribed"}});
    for (auto& check : checks) check();
}

// The messages are compared word for word, so the type names, numbers and wording in them are part
// of what this test fixes.
TEST(Codec, ReadFailuresSayWhatWentWrong) {
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string message;
    };
    // Tags are read as signed numbers, hence -1 for four bytes of 0xff. The junk case gives 17
    // bytes to a Usage, which takes two 8-byte numbers, so 1 is left over. The empty case reports
    // 8 and not 16 because reading fails at the first number.
    const Case cases[] = {
        {"ApprovalMode 5", [] { lift<ApprovalMode>(Bytes{0, 0, 0, 5}); }, "Invalid ApprovalMode enum value: 5"},
        {"ApprovalMode 0", [] { lift<ApprovalMode>(Bytes{0, 0, 0, 0}); }, "Invalid ApprovalMode enum value: 0"},
        {"Engine 12", [] { lift<Engine>(Bytes{0, 0, 0, 12}); }, "Invalid Engine enum value: 12"},
        {"ThreadEvent 13", [] { lift<ThreadEvent>(Bytes{0, 0, 0, 13}); }, "Invalid ThreadEvent enum value: 13"},
        {"CoreEvent -1", [] { lift<CoreEvent>(Bytes{0xff, 0xff, 0xff, 0xff}); }, "Invalid CoreEvent enum value: -1"},
        {"text short", [] { lift<std::string>(Bytes{0, 0, 0, 10, 'a', 'b', 'c'}); },
         "not enough bytes remaining in buffer (3 < 10)"},
        {"option byte 2", [] { lift<std::optional<std::string>>(Bytes{2}); }, "unexpected tag byte for Option"},
        {"bool byte 2", [] { lift<bool>(Bytes{2}); }, "unexpected byte for Boolean"},
        {"junk", [] { lift<Usage>(Bytes(17, 0)); }, "junk data left in buffer after lifting (count: 1)"},
        {"empty", [] { lift<Usage>(Bytes{}); }, "not enough bytes remaining in buffer (0 < 8)"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only if the read returned. Without it a case that stops throwing would pass
            // unnoticed.
            ADD_FAILURE() << c.name << ": read succeeded";
        } catch (const ReadFailure& failure) { EXPECT_EQ(failure.what(), c.message) << c.name; }
    }
}

TEST(Codec, MalformedCountsAndTextNeverAllocateOrPass) {
    // Negative and huge counts, invalid UTF-8, truncated nested values.
    const Bytes inputs[] = {
        {0x80, 0, 0, 0},  // negative text count
        {0x7f, 0xff, 0xff, 0xff},  // huge text count, nothing behind it
        {0, 0, 0, 2, 0xc3, 0x28},  // invalid UTF-8
        {0, 0, 0, 3, 0xed, 0xa0, 0x80},  // encoded surrogate
        {0, 0, 0, 2, 0xc0, 0xaf},  // overlong
    };
    for (const auto& input : inputs) EXPECT_THROW(lift<std::string>(input), ReadFailure);
    EXPECT_THROW(lift<std::vector<std::string>>(Bytes{0x7f, 0xff, 0xff, 0xff}), ReadFailure);
    // 0xfffffffe is -2 as a signed count; taken as unsigned it would ask for 4,294,967,294 items.
    EXPECT_THROW(lift<std::vector<std::uint8_t>>(Bytes{0xff, 0xff, 0xff, 0xfe}), ReadFailure);
    auto thread = encode(CoreEvent{CoreEvent::Thread{"t", ThreadEvent::ToolCallStarted{sample_call()}}});
    // Cuts the event at each length from 0 to one byte short of the whole, so the input ends
    // inside each nested tag, count, text and option in turn. The full length is left out, since
    // that one reads correctly.
    for (std::size_t cut = 0; cut < thread.size(); ++cut)
        EXPECT_THROW(lift<CoreEvent>(Bytes(thread.begin(), thread.begin() + cut)), ReadFailure) << cut;
}

TEST(Codec, AListCountReservesNoMoreMemoryThanTheBytesLeft) {
    // The largest count, then 1 MiB of bytes 0xff: a negative text count or an unknown tag
    // ends a list of records at its first item; a list of bytes runs out at the end.
    Bytes input = {0x7f, 0xff, 0xff, 0xff};
    input.resize(4 + (1u << 20), 0xff);
    const std::pair<const char*, std::function<void()>> lists[] = {
        {"sessions", [&] { lift<std::vector<SearchSession>>(input); }},
        {"texts", [&] { lift<std::vector<std::string>>(input); }},
        {"thread events", [&] { lift<std::vector<ThreadEvent>>(input); }},
        {"usage rows", [&] { lift<std::vector<UsageRow>>(input); }},
        {"bytes", [&] { lift<std::vector<std::uint8_t>>(input); }},
    };
    for (const auto& [name, read] : lists) {
        SCOPED_TRACE(name);
        auto allocations = allocations_in([&] { EXPECT_THROW(read(), ReadFailure); });
        // Skipping returns from the test at once, so without a sanitizer only the first list's
        // exception has been checked by then.
        if (!allocations) GTEST_SKIP() << "allocations are seen only through a sanitizer's hooks";
        // A reservation made from the count alone would be one allocation for 2,147,483,647 items,
        // so the largest single one is compared, with the input's 1,048,580 bytes as the bound.
        EXPECT_LE(allocations->largest, input.size());
    }
}

// The reader's bound per item has to match the real minimum exactly. Too large a bound would
// refuse valid lists of small items; too small a one would let a count through that the bytes
// cannot hold.
TEST(Codec, ListItemsTakeAtLeastTheirSmallestEncoding) {
    const std::pair<const char*, std::pair<std::size_t, std::size_t>> types[] = {
        {"text", {least_encoded_size<std::string>(), default_encoded_size<std::string>()}},
        {"byte", {least_encoded_size<std::uint8_t>(), default_encoded_size<std::uint8_t>()}},
        {"SearchSession", {least_encoded_size<SearchSession>(), default_encoded_size<SearchSession>()}},
        {"UsageRow", {least_encoded_size<UsageRow>(), default_encoded_size<UsageRow>()}},
        {"RoutineRun", {least_encoded_size<RoutineRun>(), default_encoded_size<RoutineRun>()}},
        {"ToolCall", {least_encoded_size<ToolCall>(), default_encoded_size<ToolCall>()}},
        {"SessionModel", {least_encoded_size<SessionModel>(), default_encoded_size<SessionModel>()}},
        {"EngineInfo", {least_encoded_size<EngineInfo>(), default_encoded_size<EngineInfo>()}},
        {"CoreError", {least_encoded_size<CoreError>(), default_encoded_size<CoreError>()}},
        {"ThreadEvent", {least_encoded_size<ThreadEvent>(), default_encoded_size<ThreadEvent>()}},
        {"CoreEvent", {least_encoded_size<CoreEvent>(), default_encoded_size<CoreEvent>()}},
        {"AuthStatus", {least_encoded_size<AuthStatus>(), default_encoded_size<AuthStatus>()}},
    };
    for (const auto& [name, sizes] : types) EXPECT_EQ(sizes.first, sizes.second) << name;

    // A count the bytes hold reads; one item more fails before any is read.
    EXPECT_EQ(lift<std::vector<std::string>>(Bytes{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              std::vector<std::string>(3));
    try {
        // After the count 12 bytes are left, but 4 texts need at least 4 × 4 = 16, so the failure
        // names the whole list and not its fourth item.
        lift<std::vector<std::string>>(Bytes{0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ADD_FAILURE() << "a count of 4 texts in 12 bytes was read";
    } catch (const ReadFailure& failure) {
        EXPECT_STREQ(failure.what(), "not enough bytes remaining in buffer (12 < 16)");
    }
}

TEST(Codec, AListCountTheBytesLeftCannotHoldFailsBeforeReadingAnItem) {
    // The largest count, then 1 MiB of zero bytes: zeros read as empty items (no text, no
    // option, tag-less records), each far larger decoded than the bytes it came from.
    Bytes input = {0x7f, 0xff, 0xff, 0xff};
    input.resize(4 + (1u << 20), 0);
    // Held as size_t so that the products in the expected messages do not overflow 32 bits:
    // 2,147,483,647 × 13 is 27,917,287,411.
    const std::size_t count = INT32_MAX;
    struct Case {
        const char* name;
        std::function<void()> read;
        std::size_t least;
    };
    // The plain numbers are written out on purpose, so that these messages do not all rest on
    // least_encoded_size(), the function the reader's bound is compared with above.
    const Case cases[] = {
        {"sessions", [&] { lift<std::vector<SearchSession>>(input); }, 13},
        {"texts", [&] { lift<std::vector<std::string>>(input); }, 4},
        {"usage rows", [&] { lift<std::vector<UsageRow>>(input); }, least_encoded_size<UsageRow>()},
        {"model lists", [&] { lift<std::vector<SessionModel>>(input); }, least_encoded_size<SessionModel>()},
        {"bytes", [&] { lift<std::vector<std::uint8_t>>(input); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        // The exception is caught inside the measured call, while the comparisons stay outside it,
        // so that the memory taken for expected texts is not counted.
        auto allocations = allocations_in([&] {
            try {
                c.read();
            } catch (const ReadFailure& read_failure) { failure = read_failure.what(); }
        });
        EXPECT_EQ(failure, "not enough bytes remaining in buffer (1048576 < " + std::to_string(count * c.least) + ")");
        // Stricter than the test with 0xff bytes: here the sum of all allocations counts, because
        // zeros would decode into item after item and could fill memory gradually. Without a
        // sanitizer the message above is still checked.
        if (allocations) EXPECT_LE(allocations->total, input.size());
    }
}

TEST(Codec, WriterHandsOverItsBytesAsACoreBuffer) {
    Writer writer;
    write(writer, std::string("abc"));
    CoreBuffer buffer = writer.release();
    // Four bytes of count and three letters.
    ASSERT_EQ(buffer.length, 7u);
    EXPECT_GE(buffer.capacity, buffer.length);
    // Compared by length because the text holds zero bytes. The octal escape ends before the "a";
    // a hexadecimal one would take "abc" in as further digits.
    EXPECT_EQ(std::memcmp(buffer.data, "\0\0\0\3abc", 7), 0);
    // release() leaves the writer empty: the bytes now belong to the buffer and go back through
    // release_buffer(), which also clears the caller's pointer.
    EXPECT_EQ(writer.bytes().size(), 0u);
    release_buffer(buffer);
    EXPECT_EQ(buffer.data, nullptr);
}
