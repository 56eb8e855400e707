/*
 * Gives plain data types equality and a walkable field list. The tuple from fields() drives the
 * hashing in BoundaryValue.h, which recurses, so hashing an ApprovalRequest also walks its
 * ToolCall and each FileDiff in it. Equality is defaulted and compares the members themselves, not
 * the list. A new member therefore has to be added to the ORMIVA_FIELDS line as well, in the same
 * position, or two records could differ under == and still hash alike.
 */
#pragma once

// The core's plain records, field for field in wire order. They add no meaning of
// their own: what a field holds is the core's business.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "boundary/BoundaryEnums.h"
#include "boundary/BoundaryValue.h"

// engine has no initialiser, so a plain "ThreadConfig config;" leaves it indeterminate until
// assigned. The other members start empty, absent or at the default given here.
struct ThreadConfig {
    QString workspaceId;
    Engine engine;
    QString cwd;
    ApprovalMode approvalMode = ApprovalMode::supervised;
    std::optional<QString> model;
    QStringList mcpHttpEndpoints;
    std::optional<QString> resumeId;
    std::optional<QString> systemPrompt;
    std::optional<QString> effort;
    std::optional<QString> persistKey;
    // The tuple holds references to the members, not copies, so it must not outlive the record it
    // came from.
    ORMIVA_FIELDS(workspaceId, engine, cwd, approvalMode, model, mcpHttpEndpoints, resumeId, systemPrompt, effort,
                  persistKey)
    bool operator==(const ThreadConfig&) const = default;
};

struct FileDiff {
    QString path;
    // Absent and empty are different values: they compare unequal, and the hash mixes in the
    // presence flag before any text.
    std::optional<QString> oldText;
    QString newText;
    ORMIVA_FIELDS(path, oldText, newText)
    bool operator==(const FileDiff&) const = default;
};

struct ToolCall {
    QString id;
    ToolCallKind kind = ToolCallKind::other;
    QString title;
    std::optional<QString> detail;
    ToolCallStatus status = ToolCallStatus::pending;
    // Order counts: the same diffs in another sequence make an unequal ToolCall and are hashed in
    // that other sequence.
    QList<FileDiff> diffs;
    std::optional<QString> command;
    std::optional<QString> output;
    ORMIVA_FIELDS(id, kind, title, detail, status, diffs, command, output)
    bool operator==(const ToolCall&) const = default;
};

struct ApprovalRequest {
    QString id;
    QString threadId;
    // Held by value, so the request keeps its own state of the call and does not follow later
    // changes to another ToolCall with the same id.
    ToolCall toolCall;
    std::optional<QString> reason;
    ORMIVA_FIELDS(id, threadId, toolCall, reason)
    bool operator==(const ApprovalRequest&) const = default;
};

struct SessionModel {
    QString id;
    QString name;
    // Three states are possible: absent, present but empty, and filled. Test for presence before
    // looking at the size.
    std::optional<QStringList> supportedEfforts;
    std::optional<QString> defaultEffort;
    ORMIVA_FIELDS(id, name, supportedEfforts, defaultEffort)
    bool operator==(const SessionModel&) const = default;
};

struct Usage {
    // Unsigned, so a difference between two readings wraps when the later one is smaller: 3 - 5
    // gives 18446744073709551614.
    std::uint64_t inputTokens = 0;
    std::uint64_t outputTokens = 0;
    ORMIVA_FIELDS(inputTokens, outputTokens)
    bool operator==(const Usage&) const = default;
};

struct WorkspaceInfo {
    QString id;
    QString path;
    QString name;
    std::optional<QString> gitRoot;
    ORMIVA_FIELDS(id, path, name, gitRoot)
    bool operator==(const WorkspaceInfo&) const = default;
};

struct WorktreeInfo {
    QString path;
    QString branch;
    QString workspaceId;
    ORMIVA_FIELDS(path, branch, workspaceId)
    bool operator==(const WorktreeInfo&) const = default;
};

struct WorktreeStatus {
    QString branch;
    QString base;
    // Compare ahead and behind directly or widen them to a signed type first: with 1 ahead and 3
    // behind, ahead - behind is 4294967294, not -2.
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool dirty = false;
    // Absent: git could not do the dry run, which says nothing either way.
    std::optional<QStringList> conflictsWithBase;
    ORMIVA_FIELDS(branch, base, ahead, behind, dirty, conflictsWithBase)
    bool operator==(const WorktreeStatus&) const = default;
};

struct MergeResult {
    // The type does not tie commit to conflicts. A default MergeResult has neither, so an absent
    // commit alone does not imply that conflicts are listed.
    std::optional<QString> commit;
    QStringList conflicts;
    ORMIVA_FIELDS(commit, conflicts)
    bool operator==(const MergeResult&) const = default;
};

struct ChangedFile {
    QString path;
    QString status;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    QString diff;
    ORMIVA_FIELDS(path, status, additions, deletions, diff)
    bool operator==(const ChangedFile&) const = default;
};

struct EngineInfo {
    // No initialiser here either: set engine before the record is read, compared or hashed.
    Engine engine;
    QString binaryPath;
    std::optional<QString> version;
    LaneProtocol threadProtocol = LaneProtocol::none;
    ORMIVA_FIELDS(engine, binaryPath, version, threadProtocol)
    bool operator==(const EngineInfo&) const = default;
};

struct CommandResult {
    // Testing the optional asks whether there is a code, not whether it is zero: a present 0 is
    // true in a condition, so compare *code for the value.
    std::optional<std::int32_t> code;
    QString output;
    bool timedOut = false;
    ORMIVA_FIELDS(code, output, timedOut)
    bool operator==(const CommandResult&) const = default;
};

struct PtyStats {
    std::uint64_t bytesOut = 0;
    std::uint64_t callbacks = 0;
    ORMIVA_FIELDS(bytesOut, callbacks)
    bool operator==(const PtyStats&) const = default;
};

struct UsageRow {
    std::int64_t ts = 0;
    std::optional<QString> persistKey;
    // Plain text here, unlike the Engine enum in ThreadConfig and EngineInfo, so the type does not
    // limit it to known cases.
    QString engine;
    QString workspace;
    std::uint64_t inputTokens = 0;
    std::uint64_t outputTokens = 0;
    std::uint64_t seconds = 0;
    std::uint64_t toolCalls = 0;
    std::uint64_t toolFailures = 0;
    ORMIVA_FIELDS(ts, persistKey, engine, workspace, inputTokens, outputTokens, seconds, toolCalls, toolFailures)
    bool operator==(const UsageRow&) const = default;
};

struct RoutineRun {
    QString id;
    QString routineId;
    std::int64_t scheduledAt = 0;
    // Absent is distinct from 0, which is a valid value and also what scheduledAt starts with.
    std::optional<std::int64_t> startedAt;
    std::optional<std::int64_t> finishedAt;
    std::optional<QString> laneId;
    RoutineRunOutcome outcome = RoutineRunOutcome::scheduled;
    std::optional<QString> error;
    std::uint32_t turnCount = 0;
    std::uint64_t tokens = 0;
    bool caughtUp = false;
    ORMIVA_FIELDS(id, routineId, scheduledAt, startedAt, finishedAt, laneId, outcome, error, turnCount, tokens,
                  caughtUp)
    bool operator==(const RoutineRun&) const = default;
};

struct SearchSession {
    QString id;
    QString title;
    QString engine;
    std::optional<QString> agentId;
    ORMIVA_FIELDS(id, title, engine, agentId)
    bool operator==(const SearchSession&) const = default;
};

struct MessageSearchResult {
    QString sessionId;
    QString title;
    QString engine;
    std::optional<std::int64_t> timestamp;
    QString snippet;
    ORMIVA_FIELDS(sessionId, title, engine, timestamp, snippet)
    bool operator==(const MessageSearchResult&) const = default;
};
