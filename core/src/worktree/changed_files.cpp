/*
 * Turns one `git status` run into a list of changed files, each with its diff and line counts. The
 * status output is split into entries, then each entry gets a git run of its own: a diff against
 * /dev/null for an untracked file, against HEAD for the rest. The counts are read from that diff
 * text, so an empty diff gives zero for both. A failing status throws, while a failing diff leaves
 * the other entries untouched.
 */
#include "worktree/changed_files.hpp"

#include <optional>

#include "error/core_error.hpp"
#include "types/utf8.hpp"
#include "worktree/git_runner.hpp"

namespace kelvaran {
namespace {

struct StatusEntry {
    std::string code;
    std::string path;
    std::optional<std::string> original_path;
};

// `git status --porcelain=v1 -z`: "XY path", and for a rename or copy the original path
// in the field after it. Names come unquoted, exactly as they are on disk.
std::vector<StatusEntry> parse_status(std::string_view porcelain) {
    std::vector<StatusEntry> entries;
    auto fields = nul_fields(porcelain);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view field = fields[i];
        // Two code letters, a blank and at least one path byte make 4; the check also keeps
        // field[0], field[1] and substr(3) within range.
        if (field.size() < 4) continue;
        StatusEntry entry;
        // Trimming drops a blank column, so " M" and "M " both become "M".
        entry.code = std::string(utf8::trim_white_space(field.substr(0, 2)));
        entry.path = std::string(field.substr(3));
        bool moved = field[0] == 'R' || field[0] == 'C' || field[1] == 'R' || field[1] == 'C';
        // `++i` consumes the next field, or the old name would be read as an entry of its own: "R
        // new", "old" gives one entry.
        if (moved && i + 1 < fields.size()) entry.original_path = std::string(fields[++i]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Status paths are relative to the top folder, so the diffs run there.
std::string top_folder(const std::string& cwd) {
    try {
        return git(cwd, {"rev-parse", "--show-toplevel"});
    } catch (const CoreError&) { return cwd; }
}

std::string untracked_diff(const std::string& top, const std::string& path) {
    try {
        // With `--no-index` git exits with 1 when the files differ, so the exit status is not
        // tested here as it is in tracked_diff.
        auto run = git_raw_plain(top, {"-c", "core.quotePath=false", "diff", "--no-index", "--", "/dev/null", path});
        return utf8::decode_lossy(run.stdout_bytes);
    } catch (const CoreError&) { return {}; }
}

std::string tracked_diff(const std::string& top, const StatusEntry& entry) {
    // Literal pathspecs: a name with "*", "?" or "[" stands for itself alone.
    std::vector<std::string> args = {"-c", "core.quotePath=false",   "diff", "-M", "HEAD",
                                     "--", ":(literal)" + entry.path};
    // Git pairs a rename only when both names are in the pathspec; with the new one alone the
    // whole file would show as added.
    if (entry.original_path) args.push_back(":(literal)" + *entry.original_path);
    // As git wrote it: a last line's carriage return or trailing spaces are part of the change.
    try {
        auto run = git_raw_plain(top, args);
        return run.status.success() ? utf8::decode_lossy(run.stdout_bytes) : std::string();
    } catch (const CoreError&) { return {}; }
}

}  // namespace

std::string status_letter(std::string_view code) {
    // The order decides mixed codes: "AD" gives "A", "MD" gives "D", and "UU" falls through to
    // "M".
    if (code == "??") return "?";
    if (code.starts_with('A')) return "A";
    if (code.starts_with('R')) return "R";
    if (code.starts_with('D') || code.ends_with('D')) return "D";
    return "M";
}

LineCounts count_diff_lines(std::string_view diff) {
    LineCounts counts;
    bool in_hunk = false;
    for (std::string_view line : text_lines(diff)) {
        // Lines inside a hunk start with a marker character, so "diff " can only open the next
        // file. Its "---" and "+++" headers come before the first "@@" and stay uncounted, while a
        // deleted line "-- x", written "--- x" in a hunk, counts.
        if (line.starts_with("diff ")) {
            in_hunk = false;
        } else if (line.starts_with("@@")) {
            in_hunk = true;
        } else if (in_hunk && line.starts_with('+')) {
            ++counts.additions;
        } else if (in_hunk && line.starts_with('-')) {
            ++counts.deletions;
        }
    }
    return counts;
}

std::vector<ChangedFile> changed_files(const std::string& cwd) {
    GitOutput status = git_raw_plain(cwd, {"status", "--porcelain=v1", "--untracked-files=all", "-z"});
    if (!status.status.success()) throw CoreError::git(stderr_of(status.stderr_bytes));
    auto entries = parse_status(status.stdout_bytes);
    if (entries.empty()) return {};

    std::string top = top_folder(cwd);
    std::vector<ChangedFile> files;
    files.reserve(entries.size());
    for (const auto& entry : entries) {
        ChangedFile file;
        // Only the listed path is decoded; the diff below gets the raw bytes, so a name that is
        // not valid UTF-8 still matches.
        file.path = utf8::decode_lossy(entry.path);
        file.status = status_letter(entry.code);
        file.diff = file.status == "?" ? untracked_diff(top, entry.path) : tracked_diff(top, entry);
        LineCounts counts = count_diff_lines(file.diff);
        file.additions = counts.additions;
        file.deletions = counts.deletions;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace kelvaran
