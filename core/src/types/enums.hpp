// Plain enums of the exported interface. Declaration order is wire order.
#pragma once

#include <cstdint>
#include <string>

#include "types/fields.hpp"

namespace kelvaran {

// Count of variants, for checking wire tags.
template <class E>
struct EnumSize;

// Goes after the enum and inside namespace kelvaran, because it specialises templates declared
// there. Count is written by hand and has to change together with the enumerators, or wire tags
// are checked against the wrong range. The spelling of Name becomes the type name shown in read
// failures.
#define KELVARAN_PLAIN_ENUM(Name, Count) \
    template <> \
    struct TypeName<Name> { \
        static constexpr const char* value = #Name; \
    }; \
    template <> \
    struct EnumSize<Name> { \
        static constexpr std::int32_t value = Count; \
    };

enum class LaneProtocol { ClaudeStreamJson, CodexAppServer, Acp, None };
KELVARAN_PLAIN_ENUM(LaneProtocol, 4)

enum class ApprovalMode { Supervised, AcceptEdits, Auto, FullAccess };
// Four enumerators, so the values run from 0 (Supervised) to 3 (FullAccess).
KELVARAN_PLAIN_ENUM(ApprovalMode, 4)

enum class ApprovalDecision { AllowOnce, AllowForSession, Deny };
KELVARAN_PLAIN_ENUM(ApprovalDecision, 3)

enum class StopReason { EndTurn, MaxTokens, Refusal, Cancelled, Error };
KELVARAN_PLAIN_ENUM(StopReason, 5)

enum class ToolCallKind { Read, Edit, Delete, Execute, Search, Fetch, Think, Other };
KELVARAN_PLAIN_ENUM(ToolCallKind, 8)

enum class ToolCallStatus { Pending, InProgress, Completed, Failed, Cancelled };
KELVARAN_PLAIN_ENUM(ToolCallStatus, 5)

enum class MergeMode { Merge, Squash };
KELVARAN_PLAIN_ENUM(MergeMode, 2)

}  // namespace kelvaran
