#pragma once

// Helpers of the core-client tests: a hand-run main thread with its own clock for the
// event queue, a receiver that records what the queue delivers, and events of a chosen
// serialised size that carry their index.

#include <QDir>
#include <QList>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "coreclient/CoreClientSink.h"
#include "coreclient/CoreEventReceiver.h"

// The main thread's queue as the sink sees it, run by hand.
class FakeMainThread {
public:
    struct Work {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };

    CoreClient::Sink::Environment environment(const QStringList& spoolDirectories) {
        return {[this](std::chrono::milliseconds delay, std::function<void()> work) {
                    std::lock_guard guard(mutex_);
                    pending_.push_back({delay, std::move(work)});
                },
                [this] { return now; }, spoolDirectories};
    }

    std::size_t pendingCount() {
        std::lock_guard guard(mutex_);
        return pending_.size();
    }
    std::chrono::milliseconds nextDelay() {
        std::lock_guard guard(mutex_);
        return pending_.front().delay;
    }
    // Runs the oldest pending work item; false when there is none.
    bool runNext() {
        std::function<void()> work;
        {
            std::lock_guard guard(mutex_);
            if (pending_.empty()) return false;
            work = std::move(pending_.front().run);
            pending_.pop_front();
        }
        work();
        return true;
    }
    void runAll() {
        while (runNext()) {}
    }

    std::chrono::steady_clock::time_point now{};

private:
    std::mutex mutex_;
    std::deque<Work> pending_;
};

class RecordingReceiver : public CoreEventReceiver {
public:
    void receiveCoreEvents(const QList<CoreEvent>& events) override {
        batches.append(events);
        if (onDelivery) onDelivery();
    }
    void reportCoreEventFailure(const QString& message) override { failures.append(message); }

    QList<QList<CoreEvent>> batches;
    QStringList failures;
    std::function<void()> onDelivery;
};

namespace testevents {

// The spill files in a folder.
inline QStringList spillFiles(const QString& directory) {
    return QDir(directory).entryList({QStringLiteral("ormiva-events-*")}, QDir::Files);
}

// A warning diagnostic whose serialised form is exactly `size` bytes (at least 12):
// case tag, level tag, text length, then the index padded with dots.
inline CoreEvent sized(int index, int size = 16) {
    QString message = QString::number(index);
    message = message.leftJustified(size - 12, QLatin1Char('.'));
    return CoreEvent::diagnostic{DiagLevel::warn, message};
}

inline int indexOf(const CoreEvent& event) {
    return event.get_if<CoreEvent::diagnostic>()->message.section(QLatin1Char('.'), 0, 0).toInt();
}

inline QList<int> indicesOf(const QList<CoreEvent>& events) {
    QList<int> indices;
    for (const CoreEvent& event : events) indices.append(indexOf(event));
    return indices;
}

inline QList<int> range(int from, int to) {
    QList<int> values;
    for (int i = from; i < to; ++i) values.append(i);
    return values;
}

}  // namespace testevents
