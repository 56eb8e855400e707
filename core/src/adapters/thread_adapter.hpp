// The interface every engine protocol implements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "events/core_event_sink.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace kelvaran {

// What an adapter offers. Nothing in the core reads it; the values per adapter are fixed.
struct AdapterCapabilities {
    std::vector<ApprovalMode> approval_modes;
    bool streams_text = false;
    bool reports_tool_calls = false;
    bool live_model_selection = false;
    bool live_permission_mode = false;
    bool image_input = false;
    bool forks_sessions = false;
};

// One engine process driven over its protocol. Failures are thrown as CoreError. Operations
// write at once and never wait for the engine's answer; they may be called from any thread.
class ThreadAdapter {
public:
    virtual ~ThreadAdapter() = default;

    virtual AdapterCapabilities capabilities() const = 0;
    // With `echo`, reports ThreadEvent::UserMessage first.
    virtual void prompt(const std::string& text, const std::vector<std::string>& attachments, bool echo) = 0;
    virtual void interrupt() = 0;
    virtual void set_approval_mode(ApprovalMode mode) = 0;
    // `request_id` is the engine's own id of the approval request.
    virtual void decide(const std::string& request_id, ApprovalDecision decision) = 0;
    virtual void close() = 0;
    virtual std::optional<std::string> resume_id() const = 0;
    // Adapters without live model selection keep this default, which refuses.
    virtual void set_model(const std::string& model);
};

// Hands a thread event to the thread's sink; a sink that throws loses the event and the
// adapter goes on.
void deliver(CoreEventSink& sink, const std::string& thread_id, ThreadEvent event);

}  // namespace kelvaran
