// The changed files of a working folder with their unified diffs and line counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/records.hpp"

namespace kelvaran {

// "?" untracked, "A" added, "R" renamed, "D" deleted, "M" for every other code.
std::string status_letter(std::string_view code);

struct LineCounts {
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    bool operator==(const LineCounts&) const = default;
};

// Added and deleted lines inside the diff's hunks; file headers never count.
LineCounts count_diff_lines(std::string_view diff);

// One entry per path of `git status`, in its order; CoreError::Io when git cannot start,
// CoreError::Git when the status fails. A file whose diff fails is listed without one.
std::vector<ChangedFile> changed_files(const std::string& cwd);

}  // namespace kelvaran
