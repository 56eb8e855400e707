// The interface every engine protocol implements, and the helpers the protocols share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

// A map that remembers insertion order and stays near its capacity by dropping the oldest
// finished values; it never drops an unfinished one. No locking of its own.
template <class V>
class BoundedMap {
public:
    using DoneTest = std::function<bool(const V&)>;

    BoundedMap(std::size_t capacity, DoneTest done) : capacity_(capacity), done_(std::move(done)) {}

    // An existing key keeps its place and gets the new value.
    void insert(const std::string& key, V value) {
        auto [entry, added] = entries_.insert_or_assign(key, std::move(value));
        if (added) order_.push_back(key);
        while (entries_.size() > capacity_) {
            auto oldest_done = std::find_if(order_.begin(), order_.end(),
                                            [&](const std::string& k) { return done_(entries_.at(k)); });
            if (oldest_done == order_.end()) return;
            entries_.erase(*oldest_done);
            order_.erase(oldest_done);
        }
    }

    // Keeps only finished values, in their order.
    void retain_completed() {
        std::erase_if(entries_, [&](const auto& entry) { return !done_(entry.second); });
        std::erase_if(order_, [&](const std::string& key) { return !entries_.contains(key); });
    }

    void clear() {
        entries_.clear();
        order_.clear();
    }

    V* find(const std::string& key) {
        auto entry = entries_.find(key);
        return entry == entries_.end() ? nullptr : &entry->second;
    }
    bool contains(const std::string& key) const { return entries_.contains(key); }
    std::size_t size() const { return entries_.size(); }

    std::optional<V> remove(const std::string& key) {
        auto entry = entries_.find(key);
        if (entry == entries_.end()) return std::nullopt;
        V value = std::move(entry->second);
        entries_.erase(entry);
        std::erase(order_, key);
        return value;
    }

    // Keys oldest first.
    const std::deque<std::string>& order() const { return order_; }

private:
    std::size_t capacity_;
    DoneTest done_;
    std::deque<std::string> order_;
    std::unordered_map<std::string, V> entries_;
};

// Compact JSON, members in ascending byte order of their keys, invalid UTF-8 replaced.
std::string wire_text(const nlohmann::json& value);

// True when the call has finished: Completed, Failed or Cancelled.
bool completed_call(const ToolCall& call);

// The words of the text joined by single blanks, at most 120 characters; absent when empty.
std::optional<std::string> short_detail(std::string_view text);

// A one-line summary of a tool call's arguments (an object, or a string that may hold one).
std::optional<std::string> argument_detail(const nlohmann::json& arguments);

// A diff preview bounded at 200,000 characters, with a note when cut.
std::string clip_diff(std::string text);

struct McpEndpoint {
    std::string url;
    std::optional<std::string> authorization;
};

// Splits one of the application's MCP endpoints (a loopback address carrying the chat's token
// as its "token" query item) into the address and a bearer authorization value. Any other
// endpoint is taken whole, without authorization.
McpEndpoint http_mcp_endpoint(const std::string& endpoint);

}  // namespace kelvaran
