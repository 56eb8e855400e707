/*
 * Reduces a free-form name to a short slug. The name is lower-cased and filtered character by
 * character, then cut to the length limit with a trailing number saved if possible, and rejected
 * if nothing remains.
 */
#include "worktree/worktree_slug.hpp"

#include "error/core_error.hpp"
#include "types/utf8.hpp"

namespace kelvaran {
namespace {

bool is_slug_character(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string without_trailing_hyphens(std::string text) {
    while (!text.empty() && text.back() == '-') text.pop_back();
    return text;
}

}  // namespace

std::string worktree_slug(std::string_view name) {
    std::string lower = utf8::to_lower(utf8::decode_lossy(name));
    // Every other character becomes a hyphen, and a run of hyphens stays one.
    std::string slug;
    std::size_t offset = 0;
    while (offset < lower.size()) {
        char32_t c = utf8::next_char(lower, offset);
        if (is_slug_character(c)) {
            // The cast loses nothing, as only ASCII passes the test; size() therefore counts
            // characters too.
            slug += static_cast<char>(c);
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    slug = without_trailing_hyphens(std::move(slug));

    if (slug.size() > kMaxSlugLength) {
        std::size_t last_hyphen = slug.rfind('-');
        std::string_view segment =
            last_hyphen == std::string::npos ? std::string_view(slug) : std::string_view(slug).substr(last_hyphen + 1);
        std::string suffix = "-" + std::string(segment);
        // A number too long to keep with at least one leading character is cut like any text.
        if (all_digits(segment) && suffix.size() < kMaxSlugLength) {
            // With 45 letters and "-12" the suffix takes 3, the head is cut to 37 and the result
            // has 40. Trimming the head avoids a double hyphen at the joint.
            slug = without_trailing_hyphens(slug.substr(0, kMaxSlugLength - suffix.size())) + suffix;
        } else {
            slug = without_trailing_hyphens(slug.substr(0, kMaxSlugLength));
        }
    }
    // Reached by a name such as "!!!".
    if (slug.empty()) throw CoreError::invalid("worktree name is empty");
    return slug;
}

}  // namespace kelvaran
