// Small UTF-8 helpers over byte strings; texts in the core are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaran::utf8 {

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Number of characters (scalar values) in valid UTF-8.
std::size_t count_chars(std::string_view text);

// Byte offset where the last `chars` characters of valid UTF-8 begin (0 when shorter).
std::size_t offset_of_last_chars(std::string_view text, std::size_t chars);

// Longest prefix of at most `max_bytes` bytes that does not split a character.
std::size_t prefix_on_boundary(std::string_view text, std::size_t max_bytes);

// Decodes the character of valid UTF-8 that starts at `offset` and moves `offset` past it.
char32_t next_char(std::string_view text, std::size_t& offset);

void append_char(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters, or without trailing ones.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end(std::string_view text);

// The words of valid UTF-8 text, split at runs of White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view text);

// The bytes as text, each invalid sequence (its maximal valid prefix) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The text between double quotes; quotes, backslashes and control characters escaped
// (\n, \t, \u{1b}, …), every other byte kept.
std::string quoted(std::string_view text);

// Full Unicode lower-casing of valid UTF-8, character by character.
std::string to_lower(std::string_view text);

// Bytes that the lower-case form of `c` takes in UTF-8.
std::size_t lower_case_length(char32_t c);

// Byte length of the first `chars` characters of valid UTF-8 (the whole text when shorter).
std::size_t offset_of_first_chars(std::string_view text, std::size_t chars);

}  // namespace kelvaran::utf8
