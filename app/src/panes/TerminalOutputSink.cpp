/*
 * Carries session output and exits from the calling thread to the main thread. Output is appended
 * to a bounded buffer under its lock, and a queued call then has the model feed from it. Queued
 * calls hold weak pointers, so they do nothing once the pipeline or the model is gone.
 */
#include "panes/TerminalOutputSink.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

quint64 TerminalPaneModel::Pipeline::uptimeNanoseconds() {
    return quint64(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void TerminalPaneModel::Pipeline::scheduleFlushLocked(bool continuing) {
    if (stopped || pending.isEmpty() || flushScheduled) return;
    flushScheduled = true;
    // setPresentation(), flush() and kill() also advance this number, which makes an already
    // queued flush stale.
    const quint64 generation = ++flushGeneration;
    const quint64 due = lastFlush + feedInterval;
    const quint64 now = uptimeNanoseconds();
    // Rounds up to whole milliseconds: 2,500,000 ns left gives 3 ms.
    const int delayMs = !continuing && now < due ? int((due - now + 999'999) / 1'000'000) : 0;
    // The timer is started from the main thread's event loop, since this may run on the reader's
    // thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this(), generation, delayMs] {
            auto run = [weak, generation] {
                if (const auto pipeline = weak.lock(); pipeline && pipeline->model)
                    pipeline->model->flush(generation, FeedLimit::slice);
            };
            if (delayMs == 0)
                run();
            else
                QTimer::singleShot(delayMs, Qt::PreciseTimer, QCoreApplication::instance(), run);
        },
        Qt::QueuedConnection);
}

void TerminalOutputSink::onOutput(const QByteArray& data) {
    TerminalPaneModel::Pipeline& pipeline = *pipeline_;
    std::unique_lock lock(pipeline.lock);
    qsizetype offset = 0;
    while (offset < data.size()) {
        // Back-pressure: the reader waits here, never drops, while the model runs.
        pipeline.room.wait(
            lock, [&] { return pipeline.stopped || pipeline.pending.size() < TerminalPaneModel::pendingLimit; });
        if (pipeline.stopped) return;
        // With room for 1000 bytes, a chunk of 2500 adds 1000 and then waits for more room.
        const qsizetype piece =
            std::min(TerminalPaneModel::pendingLimit - pipeline.pending.size(), data.size() - offset);
        pipeline.pending.append(data.constData() + offset, piece);
        offset += piece;
        // Scheduled for each piece, so a flush is on its way to make room before the next wait.
        pipeline.scheduleFlushLocked();
    }
}

void TerminalOutputSink::onExit(std::int32_t exitCode) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr(pipeline_), exitCode] {
            if (const auto pipeline = weak.lock(); pipeline && pipeline->model) pipeline->model->handleExit(exitCode);
        },
        Qt::QueuedConnection);
}
