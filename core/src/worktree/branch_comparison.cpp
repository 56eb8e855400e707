/*
 * Runs git and turns its output into counts and conflict lists. Both count queries read numbers
 * through parse_count, but ahead_behind throws on unexpected output while commits_missing_from
 * returns an absent value. The merge dry run is judged by exit code first, and its output is read
 * only when there are conflicts.
 */
#include "worktree/branch_comparison.hpp"

#include <charconv>

#include "error/core_error.hpp"
#include "types/utf8.hpp"
#include "worktree/git_runner.hpp"

namespace kelvaran {

std::optional<std::uint32_t> parse_count(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so "12x" is caught only by the end check;
    // 4294967296 fails as out of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

AheadBehind parse_left_right_counts(std::string_view output) {
    auto pieces = utf8::split_white_space(output);
    // The left side of the range is the base, so its count is how far the branch is behind: "2 5"
    // means behind 2, ahead 5.
    std::optional<std::uint32_t> behind = pieces.size() >= 2 ? parse_count(pieces[0]) : std::nullopt;
    std::optional<std::uint32_t> ahead = pieces.size() >= 2 ? parse_count(pieces[1]) : std::nullopt;
    if (!behind || !ahead) throw CoreError::git("unexpected rev-list output: " + utf8::quoted(output));
    return AheadBehind{*ahead, *behind};
}

// Branch names come from the repository; none of them is ever read as an option.
AheadBehind ahead_behind(const std::string& git_root, const std::string& base, const std::string& branch) {
    return parse_left_right_counts(
        git(git_root, {"rev-list", "--left-right", "--count", "--end-of-options", base + "..." + branch}));
}

std::optional<std::uint32_t> commits_missing_from(const std::string& git_root, const std::string& base,
                                                  const std::string& branch) {
    return parse_count(git(git_root, {"rev-list", "--count", "--end-of-options", base + ".." + branch}));
}

std::optional<std::vector<std::string>> merge_conflicts(const std::string& git_root, const std::string& base,
                                                        const std::string& branch) {
    // NUL-separated: the tree id, the conflicting files, an empty field, then git's messages.
    GitOutput run =
        git_raw(git_root, {"merge-tree", "--write-tree", "--name-only", "-z", "--end-of-options", base, branch});
    // An absent code equals neither 0 nor 1 and goes on to the error handling below.
    std::optional<int> code = run.status.code();
    if (code == 0) return std::vector<std::string>{};
    if (code == 1) {
        std::vector<std::string> files;
        auto fields = nul_fields(run.stdout_bytes);
        // Starts after the tree id and stops at the empty field, so git's messages are not taken
        // for file names.
        for (std::size_t i = 1; i < fields.size() && !fields[i].empty(); ++i) {
            files.push_back(utf8::decode_lossy(fields[i]));
        }
        return files;
    }
    std::string error = stderr_of(run.stderr_bytes);
    if (error.find("unknown option") != std::string::npos || error.find("usage:") != std::string::npos) {
        return std::nullopt;
    }
    throw CoreError::git(error);
}

}  // namespace kelvaran
