/*
 * Checks, repairs, measures, cuts and rewrites UTF-8 text. Counting and cutting only ask whether a
 * byte is a continuation byte, while trimming, splitting and lower-casing decode through
 * next_char, whose inverse is append_char. Byte sequences are checked in is_valid and
 * decode_lossy; the decoding helpers take their input as valid. Trimmed texts and split words are
 * views into the caller's bytes and must not outlive them.
 */
#include "types/utf8.hpp"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace kelvaran::utf8 {

bool is_valid(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Engine output is mostly ASCII: eight bytes at a time until a byte has its high bit set.
        for (std::uint64_t word; end - p >= 8; p += 8) {
            // Copying avoids an unaligned read. The mask tests the top bit of all eight bytes, so
            // byte order does not matter.
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
        }
        // The fast loop may have consumed the text exactly; without this test the next line would
        // read past the end.
        if (p == end) break;
        unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int extra;
        // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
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
        // The remaining count includes the lead byte, so a complete sequence needs more than
        // `extra` bytes.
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
        // A character is counted at its lead byte, which comes last when walking backwards. For
        // "aé" and one character, offset 2 is a continuation byte and offset 1 is returned.
        if (!is_continuation(static_cast<unsigned char>(text[i])) && ++seen == chars) return i;
    }
    return 0;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `at`, or 0 with `bad` set to the bytes one
// replacement character stands for.
std::size_t valid_sequence(std::string_view bytes, std::size_t at, std::size_t& bad) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    // Bounds for the second byte, narrowed below for four leads: E0 and F0 would otherwise admit
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence, so each is
        // replaced alone.
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size() || byte(at + i) < low || byte(at + i) > high) {
            // The bytes before the failing one form a single bad unit. E2 82 41 gives 2, and the
            // 41 is then read afresh as "A".
            bad = i;
            return 0;
        }
        // Only the second byte has a special range; later ones use the full continuation range.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        std::size_t length = valid_sequence(bytes, at, bad);
        if (length == 0) {
            text += kReplacement;
            // `bad` is at least 1 whenever the length is 0, so the loop always moves forward.
            at += bad;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

std::size_t prefix_on_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    // text[cut] is the first byte left out, in range because of the test above. If it is a
    // continuation byte, the cut splits a character and moves back: "é" limited to 1 byte gives 0.
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    return cut;
}

char32_t next_char(std::string_view text, std::size_t& offset) {
    auto lead = static_cast<unsigned char>(text[offset++]);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // The shift yields the payload mask of the lead: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes.
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 0; i < extra && offset < text.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[offset++]) & 0x3F);
    return cp;
}

void append_char(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top four bits go in the lead, then six bits
        // in each following byte.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back to the lead byte first, so a multi-byte blank such as U+00A0 is removed
        // whole.
        std::size_t start = end - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t probe = start;
        if (!is_white_space(next_char(text, probe))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_char(text, next))) break;
        begin = next;
    }
    return trim_end(text.substr(begin));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means no word is open; a run of blanks therefore adds no empty words.
    std::size_t word_start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = at;
        bool blank = is_white_space(next_char(text, next));
        if (blank && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!blank && word_start == std::string_view::npos) {
            word_start = at;
        }
        at = next;
    }
    // A word reaching the end of the text has no blank after it to close it.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

namespace {

// Appends the lower-case form of `c`; the C.UTF-8 locale carries the Unicode case table.
void append_lower(std::string& out, char32_t c) {
    if (c == 0x130) {
        out += "i\xCC\x87";  // the one character whose lower-case form is two characters
        return;
    }
    // Created once on first use and kept for the life of the process, without touching the global
    // locale.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // ASCII needs no table. If the locale cannot be created, other characters pass through
    // unchanged.
    if (c < 0x80 || unicode == locale_t{}) {
        append_char(out, c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return;
    }
    append_char(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode)));
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) append_lower(out, next_char(text, offset));
    return out;
}

std::size_t lower_case_length(char32_t c) {
    // Goes through append_lower so that the length agrees with to_lower: U+0130 gives 3 bytes.
    std::string lowered;
    append_lower(lowered, c);
    return lowered.size();
}

std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // char may be signed; compared directly, bytes from 0x80 up would be negative and get
        // escaped as control characters.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    if (byte >= 0x10) out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::size_t offset_of_first_chars(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The old value of `seen` is compared, so the loop stops at the character after the wanted
        // ones: "aé" with 1 returns 1.
        if (!is_continuation(static_cast<unsigned char>(text[i])) && seen++ == chars) return i;
    }
    return text.size();
}

}  // namespace kelvaran::utf8
