#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

#include "foundation/Clock.h"

// A clock the test moves by hand: actions run when their time has come and their context still exists.
class ManualClock : public Clock {
public:
    // The delayed-action hook the stores take: run the action after the delay, unless the context is gone.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)>;

    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(0, Qt::UTC)) : start_(start) {}

    QDateTime now() const override { return start_.addMSecs(now_.count()); }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        pending_.append({now_ + delay, QPointer<QObject>(context), std::move(action)});
    }

    Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            after(delay, context, std::move(action));
        };
    }

    // Moves the time on and runs what has come due, in the order it was set; actions set meanwhile
    // run too once due, so advancing by zero runs everything deferred to "now".
    void advance(std::chrono::milliseconds by) {
        now_ += by;
        for (qsizetype i = 0; i < pending_.size();) {
            if (pending_[i].due > now_) {
                ++i;
                continue;
            }
            const Entry entry = pending_.takeAt(i);
            if (entry.context) entry.action();
        }
    }
    // Moves the time to `at` (never back) and runs what has come due.
    void advanceTo(const QDateTime& at) { advance(std::chrono::milliseconds(std::max<qint64>(0, now().msecsTo(at)))); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    QDateTime start_;
    std::chrono::milliseconds now_{0};
    QList<Entry> pending_;
};
