/*
 * Queues input jobs and writes them to their sessions from a detached thread. A write starts the
 * thread only when none is running, and the thread ends when the queue is empty or cancelled.
 * Writer and thread share the queue, so it lives until both have let go of it.
 */
#include "panes/TerminalInputWriter.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "bridge/CoreError.h"
#include "bridge/CoreProxies.h"

struct TerminalInputWriter::Queue {
    struct Job {
        std::shared_ptr<PtySession> session;
        QByteArray bytes;
    };

    // Guards the three fields below; it is not held during a session write, so callers do not wait
    // for the program.
    std::mutex lock;
    std::deque<Job> jobs;
    bool running = false;
    bool cancelled = false;

    // The writing thread: takes jobs until none is left or the queue was cancelled.
    static void drain(const std::shared_ptr<Queue>& queue) {
        for (;;) {
            Job job;
            {
                std::lock_guard guard(queue->lock);
                // The empty check and the clearing of running share one lock, so a job added just
                // after starts a new thread instead of being stranded.
                if (queue->cancelled || queue->jobs.empty()) {
                    queue->running = false;
                    return;
                }
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
            }
            try {
                // A job of 10000 bytes goes out as 4096, 4096 and 1808.
                for (qsizetype offset = 0; offset < job.bytes.size(); offset += pieceSize) {
                    if (queue->isCancelled()) break;
                    job.session->write(job.bytes.sliced(offset, std::min(pieceSize, job.bytes.size() - offset)));
                }
            } catch (const CoreError&) {
                // Input for a terminal that went away is dropped, as when it is closed.
            }
        }
    }

    bool isCancelled() {
        std::lock_guard guard(lock);
        return cancelled;
    }
};

TerminalInputWriter::TerminalInputWriter() : queue_(std::make_shared<Queue>()) {}

TerminalInputWriter::~TerminalInputWriter() { cancel(); }

void TerminalInputWriter::write(const std::shared_ptr<PtySession>& session, const QByteArray& bytes) {
    if (!session || bytes.isEmpty()) return;
    std::lock_guard guard(queue_->lock);
    if (queue_->cancelled) return;
    queue_->jobs.push_back({session, bytes});
    if (queue_->running) return;
    queue_->running = true;
    std::thread([queue = queue_] { Queue::drain(queue); }).detach();
}

void TerminalInputWriter::cancel() {
    std::lock_guard guard(queue_->lock);
    // This is not undone: later writes are ignored.
    queue_->cancelled = true;
    queue_->jobs.clear();
}
