// Helpers the engine protocols share: a bounded ordered map, wire text, call summaries and
// the application's MCP endpoint.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "types/records.hpp"

namespace kelvaran {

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
            auto oldest_done =
                std::find_if(order_.begin(), order_.end(), [&](const std::string& k) { return done_(entries_.at(k)); });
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

// Said in the chat for an engine line nested deeper than outside JSON may be: what it carried is
// lost, and a request in it is refused.
extern const std::string kSkippedDeepLine;
// Told the engine in the refusal of a request nested too deep to be read.
extern const std::string kDeepRequestRefused;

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
