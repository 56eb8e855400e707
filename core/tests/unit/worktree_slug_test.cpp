#include <gtest/gtest.h>

#include "../support/scratch.hpp"
#include "error/core_error.hpp"
#include "worktree/worktree_slug.hpp"

using namespace kelvaran;
using kelvaran::testing::thrown;

TEST(WorktreeSlug, NamesBecomeLowerCaseLettersDigitsAndSingleHyphens) {
    const std::string letters60(60, 'a');
    const std::string letters39(39, 'a');
    struct Case {
        std::string name;
        std::string slug;
    };
    const std::vector<Case> cases = {
        {"Fix: Login page (beta)", "fix-login-page-beta"},
        {"\xC3\x9C"
         "ber Fix",
         "ber-fix"},  // Ü lower-cases to ü, which is no ASCII letter
        {"--Already--slugged--", "already-slugged"},
        {"Issue #42", "issue-42"},
        {"ab\xFF"
         "cd",
         "ab-cd"},  // bytes that are not UTF-8
        {letters60 + "-12", std::string(37, 'a') + "-12"},
        {std::string(45, 'b'), std::string(40, 'b')},
        {letters39 + "-bcd", letters39},  // the cut ends on a hyphen, which goes
        {std::string(50, 'c') + "-x9", std::string(40, 'c')},
        // A number too long to keep as a suffix is cut like any other text.
        {"x-" + std::string(39, '7'), "x-" + std::string(38, '7')},
        {std::string(45, '5'), std::string(40, '5')},
    };
    for (const auto& c : cases) {
        std::string slug = worktree_slug(c.name);
        EXPECT_EQ(slug, c.slug) << c.name;
        EXPECT_LE(slug.size(), kMaxSlugLength);
    }
}

TEST(WorktreeSlug, NothingUsableIsAnEmptyName) {
    for (const std::string name : {"", " - - ", "\xC3\x84\xC3\x96", "!!!"}) {
        EXPECT_EQ(thrown<CoreError>([&] { worktree_slug(name); }), CoreError::invalid("worktree name is empty"))
            << name;
    }
}
