#include "types/utf8.hpp"

namespace kelvaran::utf8 {

bool is_valid(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t min;
        char32_t cp;
        if ((b & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = b & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if (!is_continuation(p[i])) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += is_continuation(c) ? 0 : 1;
    return count;
}

std::size_t offset_of_last_chars(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    std::size_t i = text.size();
    while (i > 0) {
        --i;
        if (!is_continuation(static_cast<unsigned char>(text[i])) && ++seen == chars) return i;
    }
    return 0;
}

std::size_t prefix_on_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    return cut;
}

}  // namespace kelvaran::utf8
