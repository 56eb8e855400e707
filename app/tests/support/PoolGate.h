#pragma once

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

// Holds the global pool's only thread until released, so work started meanwhile waits in the queue.
class PoolGate {
public:
    PoolGate() {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { open_.acquire(); });
    }
    ~PoolGate() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        open_.release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    }

private:
    QSemaphore open_;
    bool released_ = false;
};
