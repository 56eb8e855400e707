#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/CallbackInterfaces.h"
#include "coreclient/CoreClient.h"
#include "coreclient/CoreEventReceiver.h"

// The application's one CoreEventSink. Core threads hand it events; it keeps their
// serialised bytes under one lock, moves the whole queue to a spill file past a
// threshold, and drains bounded batches on the main thread, spilled events strictly
// before those in memory, so events arrive in the order they took the lock. The
// queue is taken out under the lock and written after it, so neither other core
// threads nor the main thread wait for the disk; while a batch is on its way to the
// file, drains wait for it (it comes before everything still in memory).
class CoreClient::Sink : public SerialisedCoreEventSink, public std::enable_shared_from_this<CoreClient::Sink> {
public:
    static constexpr std::size_t spillEventCount = 100'000;
    static constexpr qint64 spillByteCount = 8'388'608;
    static constexpr qsizetype drainEventLimit = 256;
    // The first event of a batch is taken whatever its size.
    static constexpr qint64 drainByteLimit = 8'388'608;
    // A drain asked for this soon after the last one waits for the rest of this time, so
    // a stream reaches the main thread in batches rather than a wake-up every few events.
    static constexpr std::chrono::milliseconds drainInterval{2};

    // Runs `work` on the main thread once `delay` has passed; callable from any thread.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Environment {
        Scheduler schedule;
        Clock now;
        // Tried in order for each new spill file.
        QStringList spoolDirectories;
    };
    // The main thread's event loop, the steady clock, EventSpool::defaultDirectories().
    static Environment defaultEnvironment();

    // Make it with std::make_shared: scheduled drains hold it weakly.
    explicit Sink(CoreEventReceiver* client, Environment environment = defaultEnvironment());
    ~Sink() override;

    // Any thread; never waits for the main thread and never calls the core.
    void onEvent(const CoreEvent& event) override;
    // The same for an event as the core serialised it, kept as it is; bytes that do not
    // read are reported and skipped when they are drained.
    void onEventBytes(QByteArray bytes) override;
    // Main thread: takes one batch and delivers it.
    void drain();
    // Events received and not yet drained; any thread.
    qint64 queuedEventCount() const;
    // Deletes the spill file and spills no more, for the end of the run; events still
    // queued stay in memory. Waits for a spill under way to end.
    void close();

private:
    struct Spill {
        std::deque<QByteArray> batch;
        qint64 bytes = 0;
        std::unique_ptr<EventSpool> spool;
    };

    void scheduleDrain(std::chrono::milliseconds delay = {});
    // Main thread: the drain a first event asked for, held back to drainInterval after the last.
    void pacedDrain();
    // Under the lock: takes the whole queue out for the file when it is due.
    std::optional<Spill> takeSpillLocked();
    // Without the lock: writes the batch, then hands the spool back (or the batch, on failure).
    void spill(Spill spill);

    QPointer<CoreEventReceiver> client_;
    const Environment environment_;

    mutable std::mutex lock_;
    std::condition_variable spillEnded_;
    std::deque<QByteArray> queued_;
    qint64 queuedBytes_ = 0;
    std::unique_ptr<EventSpool> spool_;
    // A batch (with the spool, if there is one) is being written by a core thread.
    bool spilling_ = false;
    qint64 spillingCount_ = 0;
    // A drain came while spilling; the spill's end schedules it again.
    bool drainAfterSpill_ = false;
    bool drainScheduled_ = false;
    std::optional<QString> bufferError_;
    bool closed_ = false;
    // Main thread only: when the last drain began.
    std::optional<std::chrono::steady_clock::time_point> lastDrain_;
    // After a failed spill, the next attempt waits (doubling) instead of every event trying.
    std::chrono::milliseconds spillBackoff_{0};
    std::chrono::steady_clock::time_point nextSpillAttempt_{};
    // A spill file that cannot be read right now is tried again after a delay (doubling);
    // its message is shown once per run of failures.
    std::chrono::milliseconds readRetryDelay_{0};
};
