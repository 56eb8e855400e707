/*
 * Keeps the end of long text, once for finished output or repeatedly while a buffer grows.
 */
#include "types/output_clip.hpp"

#include "types/utf8.hpp"

namespace kelvaran {
namespace {

// A UTF-8 character takes at most four bytes, so a buffer just cut to 16,000 characters is back
// within 64,000 bytes.
constexpr std::size_t kDeltaBufferBytes = 64000;

}  // namespace

std::optional<std::string> clip_output(std::string text) {
    std::size_t end = utf8::trim_end(text).size();
    if (end == 0) return std::nullopt;
    text.resize(end);
    if (utf8::count_chars(text) <= MAX_OUTPUT_CHARS) return text;
    return "\xE2\x80\xA6\n" + text.substr(utf8::offset_of_last_chars(text, MAX_OUTPUT_CHARS));
}

void push_output_delta(std::string& buffer, const std::string& delta) {
    buffer += delta;
    if (buffer.size() <= kDeltaBufferBytes) return;
    buffer.erase(0, utf8::offset_of_last_chars(buffer, MAX_OUTPUT_CHARS));
}

}  // namespace kelvaran
