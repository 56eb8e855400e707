#pragma once

#include <QSemaphore>
#include <QThreadPool>

// Holds a pool's only thread until released (the global pool unless another is named), so work
// started meanwhile waits in the queue.
class PoolGate {
public:
    explicit PoolGate(QThreadPool& pool = *QThreadPool::globalInstance())
        : pool_(pool), threads_(pool.maxThreadCount()) {
        pool_.setMaxThreadCount(1);
        pool_.start([this] { open_.acquire(); });
    }
    ~PoolGate() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        open_.release();
        pool_.waitForDone();
        pool_.setMaxThreadCount(threads_);
    }

private:
    QThreadPool& pool_;
    const int threads_;
    QSemaphore open_;
    bool released_ = false;
};
