// A chat streaming an answer through its routing sink on its own thread, and the
// application's end of it, which keeps the longest pause between two deliveries: how
// smoothly a chat is delivered while the store does other work.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/routing_sink.hpp"
#include "events/thread_event.hpp"
#include "history/history.hpp"
#include "patience.hpp"

namespace kelvaran::testing {

// Text deltas, with a tool call (a stored row of its own) every 100th event.
inline ThreadEvent streamed_answer_event(long i) {
    if (i % 100 != 99) return ThreadEvent::MessageDelta{"streamed words "};
    ToolCall tool;
    tool.id = "call-" + std::to_string(i);
    tool.status = ToolCallStatus::InProgress;
    return ThreadEvent::ToolCallStarted{tool};
}

// Counts deliveries and keeps the longest pause since the measuring window opened.
class PauseSink : public CoreEventSink {
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::duration<double, std::milli>;

    void on_event(const CoreEvent&) override {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (window_open_) longest_ = std::max(longest_, now - last_);
        last_ = now;
        ++delivered_;
        changed_.notify_all();
    }

    // Waits until `count` events arrived since the start, then opens the measuring window.
    bool open_window_after(std::size_t count) {
        std::unique_lock lock(mutex_);
        const bool arrived = changed_.wait_for(lock, kPatience, [&] { return delivered_ >= count; });
        window_open_ = true;
        longest_ = {};
        last_ = Clock::now();
        window_start_count_ = delivered_;
        return arrived;
    }
    bool wait_in_window_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return delivered_ - window_start_count_ >= count; });
    }
    std::size_t delivered_in_window() const {
        std::lock_guard lock(mutex_);
        return delivered_ - window_start_count_;
    }
    // The longest pause so far, the one still open included.
    Milliseconds longest_pause() const {
        std::lock_guard lock(mutex_);
        return std::max<Milliseconds>(longest_, Clock::now() - last_);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool window_open_ = false;
    Clock::time_point last_;
    Clock::duration longest_{};
    std::size_t delivered_ = 0;
    std::size_t window_start_count_ = 0;
};

// Streams until it is destroyed; the window opens once 100 events were delivered.
class StreamingChat {
public:
    // Without a key the chat stores nothing. `pace` is the time between two events; without
    // one the chat streams as fast as it can.
    StreamingChat(std::shared_ptr<History> history, const std::optional<std::string>& key,
                  std::chrono::microseconds pace = {})
        : routing_("claude", "/w", key, sink_, std::make_shared<Approvals>(), std::move(history)), pace_(pace),
          thread_([this] { stream(); }) {
        started_ = sink_->open_window_after(100);
    }
    ~StreamingChat() {
        stop_ = true;
        thread_.join();
    }
    StreamingChat(const StreamingChat&) = delete;
    StreamingChat& operator=(const StreamingChat&) = delete;

    // False when the first 100 events never arrived.
    bool started() const { return started_; }
    PauseSink& sink() { return *sink_; }

private:
    void stream() {
        for (long i = 0; !stop_; ++i) {
            routing_.on_event(CoreEvent::Thread{"T", streamed_answer_event(i)});
            if (pace_.count() > 0)
                std::this_thread::sleep_for(pace_);
            else
                std::this_thread::yield();
        }
    }

    std::shared_ptr<PauseSink> sink_ = std::make_shared<PauseSink>();
    RoutingSink routing_;
    std::chrono::microseconds pace_;
    std::atomic<bool> stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace kelvaran::testing
