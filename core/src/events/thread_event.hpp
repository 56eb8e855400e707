// Everything an agent thread produces, terminal bytes excepted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json_reader.hpp"
#include "types/records.hpp"
#include "types/tagged.hpp"

namespace kelvaran {

namespace thread_events {

// Has no payload, so it is stored as the bare string "Started" instead of an object.
struct Started {
    KELVARAN_FIELDS()
    bool operator==(const Started&) const = default;
};
struct SessionModels {
    std::vector<SessionModel> available;
    // When absent it is still written, as null; on reading, both null and a missing key give an
    // empty option.
    std::optional<std::string> current;
    KELVARAN_FIELDS(available, current)
    bool operator==(const SessionModels&) const = default;
};
struct UserMessage {
    std::string text;
    KELVARAN_FIELDS(text)
    bool operator==(const UserMessage&) const = default;
};
// write_delta_row in delta_row.cpp spells out this stored form by hand, so renaming the variant or
// its text field must be matched there.
struct MessageDelta {
    std::string text;
    KELVARAN_FIELDS(text)
    bool operator==(const MessageDelta&) const = default;
};
// Has the same shape as MessageDelta; only the variant name separates the two in the stored form,
// and write_delta_row spells that name out as well.
struct ThoughtDelta {
    std::string text;
    KELVARAN_FIELDS(text)
    bool operator==(const ThoughtDelta&) const = default;
};
struct ToolCallStarted {
    ToolCall call;
    KELVARAN_FIELDS(call)
    bool operator==(const ToolCallStarted&) const = default;
};
struct ToolCallUpdated {
    // This is a whole ToolCall record, the same type ToolCallStarted carries, so reading it back
    // requires all its non-optional fields.
    ToolCall call;
    KELVARAN_FIELDS(call)
    bool operator==(const ToolCallUpdated&) const = default;
};
struct ApprovalRequested {
    ApprovalRequest request;
    KELVARAN_FIELDS(request)
    bool operator==(const ApprovalRequested&) const = default;
};
struct PlanUpdated {
    std::vector<std::string> entries;
    KELVARAN_FIELDS(entries)
    bool operator==(const PlanUpdated&) const = default;
};
struct TurnCompleted {
    // Stored by name, not number, so the spelling of the names is part of the stored form.
    StopReason stop_reason = StopReason::EndTurn;
    Usage usage;
    KELVARAN_FIELDS(stop_reason, usage)
    bool operator==(const TurnCompleted&) const = default;
};
struct Exited {
    // Reading accepts only the signed 32-bit range: -1 is valid, 2147483648 is refused.
    std::int32_t exit_code = 0;
    std::string stderr_tail;
    KELVARAN_FIELDS(exit_code, stderr_tail)
    bool operator==(const Exited&) const = default;
};
struct Error {
    std::string message;
    KELVARAN_FIELDS(message)
    bool operator==(const Error&) const = default;
};

}  // namespace thread_events

// The order of the alternatives is a contract. variant_names must list them in the same order,
// because an index into one is used for the other when writing and reading. Started must stay
// first, since from_json treats index 0 as the variant without a payload. A new variant needs its
// type here, an alias and a name at the same position.
struct ThreadEvent
    : Tagged<thread_events::Started, thread_events::SessionModels, thread_events::UserMessage,
             thread_events::MessageDelta, thread_events::ThoughtDelta, thread_events::ToolCallStarted,
             thread_events::ToolCallUpdated, thread_events::ApprovalRequested, thread_events::PlanUpdated,
             thread_events::TurnCompleted, thread_events::Exited, thread_events::Error> {
    using Tagged::Tagged;
    using Started = thread_events::Started;
    using SessionModels = thread_events::SessionModels;
    using UserMessage = thread_events::UserMessage;
    using MessageDelta = thread_events::MessageDelta;
    using ThoughtDelta = thread_events::ThoughtDelta;
    using ToolCallStarted = thread_events::ToolCallStarted;
    using ToolCallUpdated = thread_events::ToolCallUpdated;
    using ApprovalRequested = thread_events::ApprovalRequested;
    using PlanUpdated = thread_events::PlanUpdated;
    using TurnCompleted = thread_events::TurnCompleted;
    using Exited = thread_events::Exited;
    using Error = thread_events::Error;

    // Variant names in declaration order.
    static constexpr std::array<std::string_view, 12> variant_names = {
        "Started",         "SessionModels",     "UserMessage", "MessageDelta",  "ThoughtDelta", "ToolCallStarted",
        "ToolCallUpdated", "ApprovalRequested", "PlanUpdated", "TurnCompleted", "Exited",       "Error"};

    // The active alternative's index selects the name: a MessageDelta is at index 3, so it gives
    // "MessageDelta".
    std::string_view variant_name() const { return variant_names[value.index()]; }

    // The stored form: compact JSON, fields in declaration order, absent options as null.
    std::string to_json() const;
    // Reads one stored text; throws JsonReadError with the reader's failure text.
    static ThreadEvent from_json(std::string_view text);
};

template <>
struct TypeName<ThreadEvent> {
    static constexpr const char* value = "ThreadEvent";
};

}  // namespace kelvaran
