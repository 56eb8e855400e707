#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Clock.h"

// A clock the test moves by hand: actions and repeating timers run, in the order of their times,
// when their time has come and their context (or timer) still exists.
class ManualClock : public Clock {
public:
    // The delayed-action hook the stores take: run the action after the delay, unless the context is gone.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)>;

    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC)) : start_(start) {}

    Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            after(delay, context, std::move(action));
        };
    }

    QDateTime now() const override { return start_.addMSecs(now_.count()); }

    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        pending_.append({now_ + delay, QPointer<QObject>(context), std::move(action)});
    }

    std::unique_ptr<Repeat> repeat(std::chrono::milliseconds interval, std::function<void()> action) override {
        auto entry = std::make_shared<Repeating>(Repeating{interval, now_ + interval, std::move(action)});
        repeating_.append(entry);
        return std::make_unique<Handle>(entry);
    }

    // Repeating timers now running.
    qsizetype repeatingCount() const {
        return std::count_if(repeating_.begin(), repeating_.end(),
                             [](const std::weak_ptr<Repeating>& entry) { return !entry.expired(); });
    }

    // Moves the time on and runs what comes due on the way, each at its own time; actions set
    // meanwhile run too once due, so advancing by zero runs everything deferred to "now".
    void advance(std::chrono::milliseconds by) {
        const std::chrono::milliseconds until = now_ + by;
        while (true) {
            repeating_.removeIf([](const std::weak_ptr<Repeating>& entry) { return entry.expired(); });
            std::optional<std::chrono::milliseconds> next;
            for (const Entry& entry : pending_)
                if (entry.due <= until && (!next || entry.due < *next)) next = entry.due;
            for (const std::weak_ptr<Repeating>& weak : repeating_)
                if (const auto entry = weak.lock(); entry && entry->due <= until && (!next || entry->due < *next))
                    next = entry->due;
            if (!next) break;
            now_ = std::max(now_, *next);
            runDue();
        }
        now_ = until;
    }
    // Moves the time to `at` (never back) and runs what has come due.
    void advanceTo(const QDateTime& at) { advance(std::chrono::milliseconds(std::max<qint64>(0, now().msecsTo(at)))); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    struct Repeating {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        std::function<void()> action;
    };
    class Handle : public Repeat {
    public:
        explicit Handle(std::shared_ptr<Repeating> entry) : entry_(std::move(entry)) {}

    private:
        std::shared_ptr<Repeating> entry_;
    };

    // Runs every one-shot action and every timer due by now, each once.
    void runDue() {
        for (qsizetype i = 0; i < pending_.size();) {
            if (pending_[i].due > now_) {
                ++i;
                continue;
            }
            const Entry entry = pending_.takeAt(i);
            if (entry.context) entry.action();
        }
        const QList<std::weak_ptr<Repeating>> timers = repeating_;
        for (const std::weak_ptr<Repeating>& weak : timers) {
            const std::shared_ptr<Repeating> entry = weak.lock();
            if (!entry || entry->due > now_) continue;
            entry->due += entry->interval;
            // A copy: the action may stop its own timer.
            const std::function<void()> action = entry->action;
            action();
        }
    }

    QDateTime start_;
    std::chrono::milliseconds now_{0};
    QList<Entry> pending_;
    QList<std::weak_ptr<Repeating>> repeating_;
};
