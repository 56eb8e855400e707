// How a worktree's branch stands against the main checkout's: commit counts and the
// merge dry run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaran {

struct AheadBehind {
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool operator==(const AheadBehind&) const = default;
};

// An unsigned 32-bit decimal number and nothing else.
std::optional<std::uint32_t> parse_count(std::string_view text);

// Reads "<behind> <ahead>" of `rev-list --left-right --count base...branch`; throws
// CoreError::Git "unexpected rev-list output: " with the output quoted otherwise.
AheadBehind parse_left_right_counts(std::string_view output);

// `ahead`/`behind` of `branch` against `base` in the repository at `git_root`.
AheadBehind ahead_behind(const std::string& git_root, const std::string& base, const std::string& branch);

// Commits on `branch` that `base` lacks, absent when git's answer is no such count.
std::optional<std::uint32_t> commits_missing_from(const std::string& git_root, const std::string& base,
                                                  const std::string& branch);

// The files a merge of `branch` into `base` would conflict on, from git's dry run; absent
// when this git has no such dry run (older than 2.38). Throws CoreError::Git when the dry
// run fails otherwise.
std::optional<std::vector<std::string>> merge_conflicts(const std::string& git_root, const std::string& base,
                                                        const std::string& branch);

}  // namespace kelvaran
