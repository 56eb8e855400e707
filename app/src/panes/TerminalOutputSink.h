#pragma once

#include <QByteArray>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bridge/CallbackInterfaces.h"
#include "panes/TerminalPaneModel.h"

// The buffer between a terminal's reader thread and the main thread. The reader appends and
// waits while 4 MiB are pending; the main thread feeds from the front, a slice per turn of its
// event loop. A queued flush carries the generation it was queued with and does nothing once
// that moved on.
struct TerminalPaneModel::Pipeline : std::enable_shared_from_this<TerminalPaneModel::Pipeline> {
    std::mutex lock;
    std::condition_variable room;
    QByteArray pending;
    bool flushScheduled = false;
    quint64 flushGeneration = 0;
    quint64 lastFlush = 0;
    quint64 feedInterval = TerminalPaneModel::neverShownInterval;
    bool stopped = false;
    // Read and written on the main thread only.
    QPointer<TerminalPaneModel> model;

    static quint64 uptimeNanoseconds();
    // With `lock` held: queues a flush on the main thread unless one is queued or nothing waits;
    // `continuing` (the rest of a sliced feed) queues it without waiting for the interval.
    void scheduleFlushLocked(bool continuing = false);
};

// The core's sink for one session: output goes into the pipeline, the exit to the main thread.
class TerminalOutputSink : public PtyOutputSink {
public:
    explicit TerminalOutputSink(std::shared_ptr<TerminalPaneModel::Pipeline> pipeline)
        : pipeline_(std::move(pipeline)) {}
    void onOutput(const QByteArray& data) override;
    void onExit(std::int32_t exitCode) override;

private:
    const std::shared_ptr<TerminalPaneModel::Pipeline> pipeline_;
};
