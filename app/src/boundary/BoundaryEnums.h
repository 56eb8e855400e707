#pragma once

// The core's enumerations without payload, and `Engine`, with the core's cases in
// declaration order (the wire tag is the position plus one). `auto` and `delete` are
// C++ keywords, so those two cases carry a trailing underscore.

#include <QString>

#include "boundary/BoundaryValue.h"

enum class LaneProtocol { claudeStreamJson, codexAppServer, acp, none };
enum class ApprovalMode { supervised, acceptEdits, auto_, fullAccess };
enum class ApprovalDecision { allowOnce, allowForSession, deny };
enum class ToolCallKind { read, edit, delete_, execute, search, fetch, think, other };
enum class ToolCallStatus { pending, inProgress, completed, failed, cancelled };
enum class StopReason { endTurn, maxTokens, refusal, cancelled, error };
enum class MergeMode { merge, squash };
enum class RoutineRunOutcome { scheduled, running, completed, failed, skipped, caughtUp };
enum class DiagLevel { info, warn, error };

template <>
struct BoundaryEnumTraits<LaneProtocol> {
    static constexpr int caseCount = 4;
};
template <>
struct BoundaryEnumTraits<ApprovalMode> {
    static constexpr int caseCount = 4;
};
template <>
struct BoundaryEnumTraits<ApprovalDecision> {
    static constexpr int caseCount = 3;
};
template <>
struct BoundaryEnumTraits<ToolCallKind> {
    static constexpr int caseCount = 8;
};
template <>
struct BoundaryEnumTraits<ToolCallStatus> {
    static constexpr int caseCount = 5;
};
template <>
struct BoundaryEnumTraits<StopReason> {
    static constexpr int caseCount = 5;
};
template <>
struct BoundaryEnumTraits<MergeMode> {
    static constexpr int caseCount = 2;
};
template <>
struct BoundaryEnumTraits<RoutineRunOutcome> {
    static constexpr int caseCount = 6;
};
template <>
struct BoundaryEnumTraits<DiagLevel> {
    static constexpr int caseCount = 3;
};

// The engines the core knows; `other` names any further command-line tool by `binary`,
// which every other case leaves empty.
struct Engine {
    enum Case {
        claudeCode,
        codex,
        cursorAgent,
        grokBuild,
        openCode,
        droid,
        copilot,
        geminiCli,
        kimiCode,
        museCode,
        other
    };
    static constexpr int caseCount = 11;

    Case kind = claudeCode;
    QString binary;

    Engine() = default;
    Engine(Case engine, QString otherBinary = {}) : kind(engine), binary(std::move(otherBinary)) {}

    ORMIVA_FIELDS(kind, binary)
    bool operator==(const Engine&) const = default;
};
