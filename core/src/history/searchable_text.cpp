/*
 * Splits a text into lines and drops those that may carry a credential, always as whole lines.
 * Private key blocks are followed from line to line with a single flag; any other line is judged
 * by itself, by its longest unbroken run and by the words in it.
 */
#include "history/searchable_text.hpp"

#include <array>
#include <vector>

#include "types/utf8.hpp"

namespace kelvaran {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '_' || c == '-';
}

// Keys and tokens are long unbroken runs of base64 and URL-safe characters.
bool has_token_run(std::string_view line) {
    // A run of 39 passes and one of 40 drops the line, so a 40-digit hex hash is dropped too.
    std::size_t run = 0;
    for (char c : line) {
        run = is_token_byte(c) ? run + 1 : 0;
        if (run >= 40) return true;
    }
    return false;
}

bool names_a_secret(std::string_view line) {
    static constexpr std::array<std::string_view, 10> squeezed_words = {
        "authorization", "bearer", "password", "passwd", "secret", "apikey", "token", "cookie:", "githubpat", "akia"};
    static constexpr std::array<std::string_view, 6> prefixes = {"sk-", "ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
    std::string lowered = utf8::to_lower(line);
    // Without separators "API_Key" and "api key" both become "apikey". The prefixes are sought in
    // the unsqueezed line, as their own "-" or "_" would be gone here.
    std::string squeezed;
    for (char c : lowered)
        if (c != ' ' && c != '-' && c != '_') squeezed += c;
    for (auto word : squeezed_words)
        if (contains(squeezed, word)) return true;
    for (auto prefix : prefixes)
        if (contains(lowered, prefix)) return true;
    return false;
}

// The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": a
// final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

std::string searchable_text(std::string_view text) {
    std::string kept;
    bool first = true;
    bool in_private_key = false;
    for (std::string_view line : lines_of(text)) {
        if (in_private_key) {
            if (contains(line, "-----END ")) in_private_key = false;
            continue;
        }
        if (contains(line, "-----BEGIN ") && contains(line, "PRIVATE KEY")) {
            // A block that opens and closes on one line drops that line alone; one that never
            // closes drops the rest of the text.
            in_private_key = !contains(line, "-----END ");
            continue;
        }
        if (has_token_run(line) || names_a_secret(line)) continue;
        // Testing kept.empty() instead would lose the newline after a kept empty first line.
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return kept;
}

}  // namespace kelvaran
