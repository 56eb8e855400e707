/*
 * Feeds the UTF-8 helpers raw bytes and checks lossy decoding, validity, and trimming and
 * splitting at Unicode white space. Decoded results also go back through the validity check, so
 * the two functions are held to the same idea of valid text.
 */
#include <gtest/gtest.h>

#include "types/utf8.hpp"

using namespace kelvaran;

namespace {
// The three UTF-8 bytes of U+FFFD, written in place of bytes that cannot be decoded.
const std::string kReplacement = "\xEF\xBF\xBD";
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string in, out;
    };
    // A literal is split after a hex escape where the next letter, such as b, would be read as
    // part of the escape. F4 90 would lie above U+10FFFF, so no two of its bytes belong together
    // and each is replaced alone.
    const Case cases[] = {
        {"plain é 👋", "plain é 👋"},
        {"a\xff"
         "b",
         "a" + kReplacement + "b"},
        {"\xE2\x82"
         "x",
         kReplacement + "x"},  // truncated three-byte sequence: one replacement
        {"\xF0\x9F\x91", kReplacement},  // truncated at the end
        {"\xC0\xAF", kReplacement + kReplacement},  // overlong form: two
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::decode_lossy(c.in), c.out);
        EXPECT_TRUE(utf8::is_valid(utf8::decode_lossy(c.in)));
    }
}

// Validity is read eight ASCII bytes at a time, so a bad byte must count at every offset.
TEST(Utf8, ValidityHoldsAtEveryOffsetOfLongText) {
    struct Case {
        std::string part;
        bool valid;
    };
    const Case cases[] = {
        {"\xff", false},         {"\xE2\x82", false},        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false}, {"\xF0\x9F\x91\x8B", true}, {"\xC3\xA9", true},
        {"\xE2\x80\xA8", true},
    };
    // With 0 to 17 bytes in front, a part starts at each position within an eight-byte step and
    // also straddles the border between two steps.
    for (const auto& c : cases)
        for (std::size_t before = 0; before <= 17; ++before)
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text = std::string(before, 'a') + c.part + std::string(after, 'b');
                EXPECT_EQ(utf8::is_valid(text), c.valid) << before << " " << after << " " << c.part.size();
            }
}

TEST(Utf8, TrimAndSplitUseUnicodeWhiteSpace) {
    EXPECT_EQ(utf8::trim_white_space("\u3000 \t a b\u00A0\r\n"), "a b");
    EXPECT_EQ(utf8::trim_end("  a \u2028"), "  a");
    EXPECT_EQ(utf8::trim_white_space(" \u3000 "), "");
    EXPECT_EQ(utf8::split_white_space("  2\u3000credentials\tfound "),
              (std::vector<std::string_view>{"2", "credentials", "found"}));
    EXPECT_TRUE(utf8::split_white_space(" \n ").empty());
}
