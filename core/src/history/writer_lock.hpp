// The lock of the store's writing connection. Bulk work (deleting histories) takes it with
// lock_after_others(), only while no other thread waits for it: between two parts of a bulk
// change every chat that came meanwhile commits first, where a plain mutex would mostly let
// the bulk work take it straight back.
#pragma once

#include <atomic>
#include <mutex>

namespace kelvaran {

class WriterLock {
public:
    void lock() {
        waiting_.fetch_add(1);
        mutex_.lock();
        if (waiting_.fetch_sub(1) == 1) waiting_.notify_all();
    }
    void unlock() { mutex_.unlock(); }
    // Takes the lock once no other thread waits for it.
    void lock_after_others() {
        for (int waiting = waiting_.load(); waiting != 0; waiting = waiting_.load()) waiting_.wait(waiting);
        mutex_.lock();
    }

private:
    std::mutex mutex_;
    std::atomic<int> waiting_ = 0;
};

}  // namespace kelvaran
