#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

// A clock the test moves by hand: actions run when their time has come and their context still exists.
class ManualClock {
public:
    // The delayed-action hook the stores take: run the action after the delay, unless the context is gone.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)>;

    Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            pending_.append({now_ + delay, QPointer<QObject>(context), std::move(action)});
        };
    }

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

private:
    struct Entry {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    std::chrono::milliseconds now_{0};
    QList<Entry> pending_;
};
