#include "types/output_clip.hpp"

#include "types/utf8.hpp"

namespace kelvaran {
namespace {

constexpr std::size_t kDeltaBufferBytes = 64000;

// Decodes the character ending at `end`; returns its start offset.
std::size_t last_char(const std::string& text, std::size_t end, char32_t& out) {
    std::size_t start = end - 1;
    while (start > 0 && utf8::is_continuation(static_cast<unsigned char>(text[start]))) --start;
    auto lead = static_cast<unsigned char>(text[start]);
    std::size_t length = end - start;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = start + 1; i < end; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    out = cp;
    return start;
}

}  // namespace

std::optional<std::string> clip_output(std::string text) {
    std::size_t end = text.size();
    while (end > 0) {
        char32_t c;
        std::size_t start = last_char(text, end, c);
        if (!utf8::is_white_space(c)) break;
        end = start;
    }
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
