/*
 * Checks two ways of bounding text: one trims trailing blanks and puts a marker before the kept
 * tail, the other appends to a growing buffer and cuts its front without a marker.
 */
#include <gtest/gtest.h>

#include <string>

#include "types/output_clip.hpp"
#include "types/utf8.hpp"

using namespace kelvaran;

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kEllipsis = "\xE2\x80\xA6\n";

}  // namespace

TEST(ClipOutput, BlankTextsAreAbsent) {
    for (const std::string blank : {"", " \t\n\r\v\f", "\u3000", "\u00a0\u2028 "})
        EXPECT_EQ(clip_output(blank), std::nullopt);
}

TEST(ClipOutput, TrimsOnlyTheEnd) {
    EXPECT_EQ(clip_output("  a \n"), "  a");
    EXPECT_EQ(clip_output("x\u3000\u205f"), "x");
    EXPECT_EQ(clip_output("ü\u00a0"), "ü");
}

TEST(ClipOutput, KeepsTheLastCharactersBehindAMarker) {
    std::string exact = repeat("a", MAX_OUTPUT_CHARS);
    EXPECT_EQ(clip_output(exact), exact);
    // The marker does not count towards the limit, so the result is longer than MAX_OUTPUT_CHARS.
    EXPECT_EQ(clip_output("b" + exact), kEllipsis + exact);
    // Trailing blanks go before the characters are counted, so no marker appears.
    EXPECT_EQ(clip_output(exact + repeat(" ", 10)), exact);

    // Each emoji takes four bytes, so a limit counted in bytes would cut this text.
    std::string wide = repeat("😀", MAX_OUTPUT_CHARS);
    auto clipped = clip_output("x" + wide);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(*clipped, kEllipsis + wide);
    EXPECT_TRUE(utf8::is_valid(*clipped));
}

TEST(PushOutputDelta, TrimsToCharactersPastTheByteThreshold) {
    std::string buffer = repeat("a", 63999);
    push_output_delta(buffer, "b");
    EXPECT_EQ(buffer.size(), 64000u);

    // Byte 64,001 crosses the threshold, and the cut goes down to 16,000 characters: 15,998 a's
    // plus "bc".
    push_output_delta(buffer, "c");
    EXPECT_EQ(buffer, repeat("a", 15998) + "bc");

    std::string wide = repeat("é", 32000);  // 64,000 bytes
    push_output_delta(wide, "é");
    EXPECT_EQ(utf8::count_chars(wide), MAX_OUTPUT_CHARS);
    EXPECT_EQ(wide.substr(0, 2), "é");  // no marker, no broken character
}
