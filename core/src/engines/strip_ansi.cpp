/*
 * Copies text in one forward pass, leaving out terminal escape sequences. The byte after ESC
 * selects how far to skip, and a sequence cut off by the end of the text is dropped up to that
 * end.
 */
#include "engines/strip_ansi.hpp"

namespace kelvaran {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

// Expects the first byte of a valid UTF-8 character; it does not detect continuation bytes.
std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Index just past the operating-system command whose body starts at `at`.
std::size_t skip_command(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        char c = text[at++];
        if (c == kBell) return at;
        if (c == kEscape) {
            if (at < text.size() && text[at] == '\\') return at + 1;
            // The character after a stray ESC still belongs to the command.
        }
    }
    return at;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char c = text[at];
        if (c != kEscape) {
            out += c;
            ++at;
            continue;
        }
        ++at;
        if (at >= text.size()) break;
        char kind = text[at++];
        if (kind == '[') {
            while (at < text.size()) {
                auto final_byte = static_cast<unsigned char>(text[at++]);
                // In ESC "[31m" the digits lie below 0x40 and are skipped; "m" is 0x6D and ends
                // the sequence.
                if (final_byte >= 0x40 && final_byte <= 0x7E) break;
            }
        } else if (kind == ']') {
            at = skip_command(text, at);
        } else {
            at += char_length(static_cast<unsigned char>(kind)) - 1;
        }
    }
    return out;
}

}  // namespace kelvaran
