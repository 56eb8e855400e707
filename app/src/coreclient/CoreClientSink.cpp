/*
 * Collects serialised core events from the calling threads and hands them to the receiver in
 * batches. The first event to find no drain scheduled starts a chain of drains, and the chain goes
 * on until a drain finds nothing left to follow up. An event that takes the memory queue to a
 * threshold makes its own thread write that queue to the spool file. The drain empties the file
 * before it touches memory, and it puts itself off while a write is under way. Shared state
 * changes under `lock_`, but file writes, scheduling and receiver calls happen outside it.
 */
#include "coreclient/CoreClientSink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <mutex>

#include "coreclient/CoreClientEventSpool.h"
#include "foundation/QVTrace.h"

namespace {

constexpr std::chrono::milliseconds kFirstSpillBackoff{1000};
constexpr std::chrono::milliseconds kLongestSpillBackoff{60'000};
constexpr std::chrono::milliseconds kFirstReadRetry{500};
constexpr std::chrono::milliseconds kLongestReadRetry{30'000};

// A zero delay stands for "no failure yet" and gives `first`; later calls double it up to
// `longest`. Failed spills thus wait 1000, 2000, 4000 ms and so on to 32000, then 60000, because
// 64000 is over the cap.
std::chrono::milliseconds doubled(std::chrono::milliseconds delay, std::chrono::milliseconds first,
                                  std::chrono::milliseconds longest) {
    return delay.count() == 0 ? first : std::min(delay * 2, longest);
}

QString spillMessage(const QString& description) {
    return QStringLiteral("Event buffer could not spill to disk: %1. Pending events remain in memory.")
        .arg(description);
}

QString readMessage(const QString& description) {
    return QStringLiteral("Cannot read pending core events: %1. Restart the affected sessions.").arg(description);
}

// Work handed from core threads to the main thread. The work waits here, under a lock the
// thread sanitizer sees, and only a captureless call crosses Qt's event queue, whose own
// synchronisation the sanitizer cannot see.
class MainThreadHandOver {
public:
    void post(QCoreApplication* application, std::function<void()> work) {
        {
            std::lock_guard guard(lock_);
            pending_.push_back(std::move(work));
        }
        // Queued after the push, so the call finds its work in the deque even if the main thread
        // runs it at once.
        QMetaObject::invokeMethod(application, [] { runNext(); }, Qt::QueuedConnection);
    }

    // Never destroyed: a core thread may still post while the process exits.
    static MainThreadHandOver& shared() {
        static auto* handOver = new MainThreadHandOver;
        return *handOver;
    }

private:
    // One call per posted work, in the order posted.
    static void runNext() {
        MainThreadHandOver& handOver = shared();
        std::function<void()> work;
        {
            std::lock_guard guard(handOver.lock_);
            if (handOver.pending_.empty()) return;
            work = std::move(handOver.pending_.front());
            handOver.pending_.pop_front();
        }
        // Runs after the lock is released: the work may post again, and locking a std::mutex twice
        // on one thread is undefined.
        work();
    }

    std::mutex lock_;
    std::deque<std::function<void()>> pending_;
};

}  // namespace

CoreClient::Sink::Environment CoreClient::Sink::defaultEnvironment() {
    return {
        [](std::chrono::milliseconds delay, std::function<void()> work) {
            QCoreApplication* application = QCoreApplication::instance();
            // Without an application object there is no event loop to run the work, so it is
            // dropped.
            if (!application) return;
            // Delays above zero are asked for only by pacedDrain() and drain(), which run on the
            // main thread already; calls from core threads have no delay and take the hand-over.
            if (delay.count() == 0)
                MainThreadHandOver::shared().post(application, std::move(work));
            else
                QTimer::singleShot(delay, application, std::move(work));
        },
        [] { return std::chrono::steady_clock::now(); },
        EventSpool::defaultDirectories(),
    };
}

CoreClient::Sink::Sink(CoreEventReceiver* client, Environment environment)
    : client_(client), environment_(std::move(environment)) {}

CoreClient::Sink::~Sink() = default;

void CoreClient::Sink::onEvent(const CoreEvent& event) { onEventBytes(FfiConverter<CoreEvent>::lowerBytes(event)); }

void CoreClient::Sink::onEventBytes(QByteArray bytes) {
    bool wasScheduled = false;
    std::optional<Spill> due;
    {
        std::lock_guard guard(lock_);
        // Counted before the move, which may leave `bytes` empty.
        queuedBytes_ += bytes.size();
        queued_.push_back(std::move(bytes));
        if (queued_.size() >= spillEventCount || queuedBytes_ >= spillByteCount) due = takeSpillLocked();
        // Only the event that flips this from false to true schedules a drain; later ones rely on
        // the drain already on its way.
        wasScheduled = std::exchange(drainScheduled_, true);
    }
    if (!wasScheduled)
        environment_.schedule({}, [weak = weak_from_this()] {
            if (const auto sink = weak.lock()) sink->pacedDrain();
        });
    // The drain is scheduled before this write starts. If it runs meanwhile, it sees `spilling_`
    // and leaves a note for the spill's end.
    if (due) spill(std::move(*due));
}

std::optional<CoreClient::Sink::Spill> CoreClient::Sink::takeSpillLocked() {
    if (closed_ || spilling_) return std::nullopt;
    // During the backoff the queue simply keeps growing in memory, above the thresholds if need
    // be.
    if (spillBackoff_.count() > 0 && environment_.now() < nextSpillAttempt_) return std::nullopt;
    // The spool leaves with the batch, so `spool_` is null for the whole write and no drain can
    // read the file at the same time.
    Spill due{std::exchange(queued_, {}), std::exchange(queuedBytes_, 0), std::move(spool_)};
    spilling_ = true;
    // Keeps the events in transit visible to queuedEventCount(), as they are in neither `queued_`
    // nor `spool_` now.
    spillingCount_ = qint64(due.batch.size()) + (due.spool ? due.spool->count() : 0);
    return due;
}

void CoreClient::Sink::spill(Spill due) {
    std::optional<EventSpool::Failure> failure;
    try {
        // The first spill has no spool and creates one; later spills append to it until a drain
        // has emptied it.
        if (due.spool)
            due.spool->append(due.batch);
        else
            due.spool = EventSpool::createWith(environment_.spoolDirectories, due.batch);
    } catch (const EventSpool::Failure& failed) { failure = failed; }

    bool drainNow = false;
    {
        std::lock_guard guard(lock_);
        // Handed back on failure too: after a failed append the file's earlier events are still
        // due. It is null if creating the spool failed.
        spool_ = std::move(due.spool);
        if (failure) {
            // Back in front of what arrived meanwhile, so the order stays as it came.
            queued_.insert(queued_.begin(), std::make_move_iterator(due.batch.begin()),
                           std::make_move_iterator(due.batch.end()));
            queuedBytes_ += due.bytes;
            bufferError_ = spillMessage(failure->description);
            spillBackoff_ = doubled(spillBackoff_, kFirstSpillBackoff, kLongestSpillBackoff);
            nextSpillAttempt_ = environment_.now() + spillBackoff_;
        } else {
            spillBackoff_ = {};
        }
        spilling_ = false;
        spillingCount_ = 0;
        // Reschedules only if a drain gave up during the write; otherwise the one already
        // scheduled is still to come.
        drainNow = std::exchange(drainAfterSpill_, false);
    }
    spillEnded_.notify_all();
    if (drainNow) scheduleDrain();
}

void CoreClient::Sink::scheduleDrain(std::chrono::milliseconds delay) {
    environment_.schedule(delay, [weak = weak_from_this()] {
        if (const auto sink = weak.lock()) sink->drain();
    });
}

void CoreClient::Sink::pacedDrain() {
    if (lastDrain_) {
        const auto since = environment_.now() - *lastDrain_;
        if (since < drainInterval) {
            // Rounded up, so the drain does not come early: with 0.5 ms gone of the 2 ms, the
            // remaining 1.5 ms become 2 ms.
            scheduleDrain(std::chrono::ceil<std::chrono::milliseconds>(drainInterval - since));
            return;
        }
    }
    drain();
}

void CoreClient::Sink::drain() {
    lastDrain_ = environment_.now();
    QList<QByteArray> batch;
    std::optional<QString> message;
    std::chrono::milliseconds retryAfter{0};
    bool again = false;
    {
        std::lock_guard guard(lock_);
        if (spilling_) {
            // The batch on its way to the file comes before the memory queue; the
            // spill's end schedules this drain again.
            drainAfterSpill_ = true;
            // `drainScheduled_` stays set here, so events arriving before the spill ends do not
            // start a second chain.
            return;
        }
        // Memory holds younger events than the file, so it may add to this batch only once the
        // file is used up or given up.
        bool memoryMayFollow = true;
        if (spool_) {
            try {
                batch = spool_->read(drainEventLimit, drainByteLimit);
                readRetryDelay_ = {};
                // An emptied spool is released, and the next spill creates a new one.
                if (spool_->count() == 0)
                    spool_.reset();
                else
                    memoryMayFollow = false;
            } catch (const EventSpool::Failure& failure) {
                if (failure.kind == EventSpool::Failure::corrupt) {
                    // Nothing more can be trusted in the file: drop it and go on with memory.
                    const qint64 lost = spool_->count();
                    spool_.reset();
                    bufferError_ =
                        readMessage(QStringLiteral("%1; %2 events were lost").arg(failure.description).arg(lost));
                } else {
                    // Only the first failure of a run sets the message; a successful read clears
                    // the delay and so ends the run.
                    if (readRetryDelay_.count() == 0) bufferError_ = readMessage(failure.description);
                    readRetryDelay_ = doubled(readRetryDelay_, kFirstReadRetry, kLongestReadRetry);
                    retryAfter = readRetryDelay_;
                    memoryMayFollow = false;
                }
            }
        }
        if (memoryMayFollow) {
            qint64 batchBytes = 0;
            for (const QByteArray& record : std::as_const(batch)) batchBytes += record.size();
            while (batch.size() < drainEventLimit && !queued_.empty()) {
                const qint64 size = queued_.front().size();
                // Example: with 8,000,000 bytes in the batch, a record of 500,000 would pass
                // 8,388,608, so it waits for the next drain.
                if (!batch.isEmpty() && batchBytes + size > drainByteLimit) break;
                batchBytes += size;
                queuedBytes_ -= size;
                batch.append(std::move(queued_.front()));
                queued_.pop_front();
            }
        }
        message = std::exchange(bufferError_, std::nullopt);
        const bool remain = !queued_.empty() || (spool_ && spool_->count() >= 1);
        // A batch that came out empty without a retry delay ends the chain, so a read that yields
        // nothing cannot make drains repeat without a pause.
        again = retryAfter.count() > 0 || (remain && !batch.isEmpty());
        // Set under the same lock as the queue check: an event that arrives after it sees false
        // and schedules its own drain, so none is left waiting.
        drainScheduled_ = again;
    }

    if (message && client_) client_->reportCoreEventFailure(*message);

    QList<CoreEvent> events;
    events.reserve(batch.size());
    qsizetype undecodable = 0;
    for (const QByteArray& record : std::as_const(batch)) {
        try {
            events.append(FfiConverter<CoreEvent>::liftBytes(record));
        } catch (const BridgeInternalError&) { ++undecodable; }
    }
    if (undecodable > 0 && client_)
        client_->reportCoreEventFailure(
            QStringLiteral("%1 pending core events could not be read and were skipped. Restart the affected sessions.")
                .arg(undecodable));

    const QVTrace::Span span = QVTrace::begin("core.events");
    // Checked anew because the reports above may have ended the receiver. The list can be empty,
    // for example after a failed read.
    if (client_) client_->receiveCoreEvents(events);
    QVTrace::end(span, [&] { return QStringLiteral("%1 events").arg(events.size()); });

    // The next batch is a separate call on the event loop, which lets other main-thread work run
    // in between.
    if (again) scheduleDrain(retryAfter);
}

qint64 CoreClient::Sink::queuedEventCount() const {
    std::lock_guard guard(lock_);
    return qint64(queued_.size()) + (spool_ ? spool_->count() : 0) + spillingCount_;
}

void CoreClient::Sink::close() {
    std::unique_lock guard(lock_);
    // Set before the wait, which releases the lock: takeSpillLocked() then refuses new spills, and
    // once the current one ends no other can follow.
    closed_ = true;
    spillEnded_.wait(guard, [this] { return !spilling_; });
    spool_.reset();
}
