// Plain records of the exported interface (module types). Field order is wire order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/enums.hpp"
#include "types/fields.hpp"

namespace kelvaran {

struct FileDiff {
    std::string path;
    // Absent and empty are different values here and compare unequal.
    std::optional<std::string> old_text;
    std::string new_text;
    // The list repeats the fields in wire order. The defaulted comparison works from the
    // declarations instead, so it covers each declared field whether or not it is listed.
    KELVARAN_FIELDS(path, old_text, new_text)
    bool operator==(const FileDiff&) const = default;
};

struct ToolCall {
    std::string id;
    // The enums carry initializers because a default-constructed record would otherwise hold
    // indeterminate values in them; strings, vectors and optionals start out empty by themselves.
    ToolCallKind kind = ToolCallKind::Other;
    std::string title;
    std::optional<std::string> detail;
    ToolCallStatus status = ToolCallStatus::Pending;
    std::vector<FileDiff> diffs;
    std::optional<std::string> command;
    std::optional<std::string> output;
    KELVARAN_FIELDS(id, kind, title, detail, status, diffs, command, output)
    bool operator==(const ToolCall&) const = default;
};

struct ApprovalRequest {
    std::string id;
    std::string thread_id;
    // Held by value: copying a request also copies the call's diffs and output.
    ToolCall tool_call;
    std::optional<std::string> reason;
    KELVARAN_FIELDS(id, thread_id, tool_call, reason)
    bool operator==(const ApprovalRequest&) const = default;
};

struct Usage {
    // Explicit zeros make a default-constructed Usage compare equal to another one.
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    KELVARAN_FIELDS(input_tokens, output_tokens)
    bool operator==(const Usage&) const = default;
};

struct WorkspaceInfo {
    std::string id;
    std::string path;
    std::string name;
    std::optional<std::string> git_root;
    KELVARAN_FIELDS(id, path, name, git_root)
    bool operator==(const WorkspaceInfo&) const = default;
};

struct WorktreeInfo {
    std::string path;
    std::string branch;
    std::string workspace_id;
    KELVARAN_FIELDS(path, branch, workspace_id)
    bool operator==(const WorktreeInfo&) const = default;
};

struct WorktreeStatus {
    std::string branch;
    std::string base;
    // Both counts have the width of those in AheadBehind, the range parse_count accepts.
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool dirty = false;
    // Absent means the dry run could not run (unknown), not "no conflicts".
    std::optional<std::vector<std::string>> conflicts_with_base;
    KELVARAN_FIELDS(branch, base, ahead, behind, dirty, conflicts_with_base)
    bool operator==(const WorktreeStatus&) const = default;
};

struct MergeResult {
    // Nothing in the type ties the commit to the conflict list, so a reader has to look at both
    // fields.
    std::optional<std::string> commit;
    std::vector<std::string> conflicts;
    KELVARAN_FIELDS(commit, conflicts)
    bool operator==(const MergeResult&) const = default;
};

struct ChangedFile {
    std::string path;
    // Plain text rather than an enum, so the type itself does not limit which values appear.
    std::string status;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    std::string diff;
    KELVARAN_FIELDS(path, status, additions, deletions, diff)
    bool operator==(const ChangedFile&) const = default;
};

struct CommandResult {
    // An absent code is not 0: comparing it with 0 gives false, so a missing exit code does not
    // pass for success.
    std::optional<std::int32_t> code;
    std::string output;
    bool timed_out = false;
    KELVARAN_FIELDS(code, output, timed_out)
    bool operator==(const CommandResult&) const = default;
};

struct MessageSearchResult {
    std::string session_id;
    std::string title;
    std::string engine;
    // Absence is kept apart from 0, which is a valid value of the field.
    std::optional<std::int64_t> timestamp;
    std::string snippet;
    KELVARAN_FIELDS(session_id, title, engine, timestamp, snippet)
    bool operator==(const MessageSearchResult&) const = default;
};

struct SearchSession {
    std::string id;
    std::string title;
    std::string engine;
    std::optional<std::string> agent_id;
    KELVARAN_FIELDS(id, title, engine, agent_id)
    bool operator==(const SearchSession&) const = default;
};

struct SessionModel {
    std::string id;
    std::string name;
    // An absent list and an empty one are distinct states; test for presence before reading it.
    std::optional<std::vector<std::string>> supported_efforts;
    // The type does not enforce that this value occurs in supported_efforts.
    std::optional<std::string> default_effort;
    KELVARAN_FIELDS(id, name, supported_efforts, default_effort)
    bool operator==(const SessionModel&) const = default;
};

}  // namespace kelvaran
