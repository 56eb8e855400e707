/*
 * Runs file writes on one thread that takes jobs from the front of a queue. The mutex guards the
 * queue and both flags; one condition wakes the thread for work or stopping, the other tells flush
 * that nothing waits or runs.
 */
#include "agents/WholeFileWriter.h"

#include "agents/WholeFile.h"

WholeFileWriter::WholeFileWriter(QObject* context, Failed failed)
    : context_(context), failed_(std::move(failed)), thread_([this] { run(); }) {}

WholeFileWriter::~WholeFileWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WholeFileWriter::write(const QString& path, std::function<QByteArray()> encode) {
    {
        std::lock_guard lock(mutex_);
        // The replaced maker leaves in `encode`, let go outside the lock.
        if (!jobs_.empty() && jobs_.back().path == path)
            std::swap(jobs_.back().encode, encode);
        else
            jobs_.push_back({path, std::move(encode)});
    }
    wake_.notify_one();
}

void WholeFileWriter::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !writing_; });
}

void WholeFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping alone does not end the loop: the queue is emptied first.
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set before unlocking, or flush could see an empty queue while the last file is still
        // being written.
        writing_ = true;
        lock.unlock();
        const std::optional<QString> failure = WholeFile::write(job.path, job.encode());
        // What the job held is let go outside the lock.
        job = {};
        // The callback is copied because it runs later, on the context's thread.
        if (failure)
            QMetaObject::invokeMethod(
                context_, [failed = failed_, description = *failure] { failed(description); }, Qt::QueuedConnection);
        lock.lock();
        writing_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}
