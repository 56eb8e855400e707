// The events of a chat streaming an answer, for measuring how smoothly they are delivered:
// text deltas, with a tool call (a stored row of its own) every 100th event.
#pragma once

#include <string>

#include "events/thread_event.hpp"

namespace kelvaran::testing {

inline ThreadEvent streamed_answer_event(long i) {
    if (i % 100 != 99) return ThreadEvent::MessageDelta{"streamed words "};
    ToolCall tool;
    tool.id = "call-" + std::to_string(i);
    tool.status = ToolCallStatus::InProgress;
    return ThreadEvent::ToolCallStarted{tool};
}

}  // namespace kelvaran::testing
