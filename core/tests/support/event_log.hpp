// A CoreEventSink that keeps every event and lets a test wait for the ones it expects.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "events/core_event_sink.hpp"
#include "patience.hpp"

namespace kelvaran::testing {

// Collects events from whichever thread reports them and lets a test block until the collected
// list satisfies a condition. Each arrival is appended under one mutex and wakes the waiters,
// which check the whole list again. Nothing is removed, so an event that came before the wait
// began still counts, and a second wait can match the same event again.
class EventLog : public CoreEventSink {
public:
    void on_event(const CoreEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }

    std::vector<CoreEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The thread events of one thread, in order.
    std::vector<ThreadEvent> thread_events(const std::string& thread_id) const {
        std::vector<ThreadEvent> found;
        // The loop walks the copy that events() returns, so the mutex is already free while the
        // events are filtered.
        for (const auto& event : events())
            if (auto thread = event.get_if<CoreEvent::Thread>(); thread && thread->thread_id == thread_id)
                found.push_back(thread->event);
        return found;
    }

    std::vector<std::string> diagnostics() const {
        std::vector<std::string> found;
        for (const auto& event : events())
            if (auto diagnostic = event.get_if<CoreEvent::Diagnostic>()) found.push_back(diagnostic->message);
        return found;
    }

    // Waits until `done` holds for the events so far; false after the time limit.
    bool wait_until(const std::function<bool(const std::vector<CoreEvent>&)>& done,
                    std::chrono::milliseconds limit = kPatience) const {
        std::unique_lock lock(mutex_);
        // The condition is checked once before any sleep, so a list that already satisfies it
        // returns at once. `done` runs with the mutex held: it must use the list it is given,
        // since calling events() or thread_events() there would lock the same mutex twice.
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }

    bool wait_for_thread_event(const std::string& thread_id, const std::function<bool(const ThreadEvent&)>& match,
                               std::chrono::milliseconds limit = kPatience) const {
        // `match` runs under the log's mutex too, and may see the same event again after each
        // wake-up.
        return wait_until(
            [&](const std::vector<CoreEvent>& events) {
                for (const auto& event : events)
                    if (auto thread = event.get_if<CoreEvent::Thread>();
                        thread && thread->thread_id == thread_id && match(thread->event))
                        return true;
                return false;
            },
            limit);
    }

    bool wait_for_exit(const std::string& thread_id, std::chrono::milliseconds limit = kPatience) const {
        return wait_for_thread_event(
            thread_id, [](const ThreadEvent& event) { return event.is<ThreadEvent::Exited>(); }, limit);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CoreEvent> events_;
};

}  // namespace kelvaran::testing
