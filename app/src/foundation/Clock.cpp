/*
 * Implements the clock with the system time in UTC and Qt timers, where each repeating timer is an
 * object of its own that the caller owns.
 */
#include "foundation/Clock.h"

#include <QTimer>

namespace {

class TimerRepeat : public Clock::Repeat {
public:
    TimerRepeat(std::chrono::milliseconds interval, std::function<void()> action) {
        timer_.setTimerType(Qt::CoarseTimer);
        timer_.setInterval(interval);
        // No context object limits this connection; it lasts as long as timer_, so destroying the
        // TimerRepeat is what ends the calls.
        QObject::connect(&timer_, &QTimer::timeout, std::move(action));
        timer_.start();
    }

private:
    QTimer timer_;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        // Coarse: a long timer may fire a few seconds late, which lets the system bundle wake-ups.
        QTimer::singleShot(delay, Qt::CoarseTimer, context, std::move(action));
    }
    std::unique_ptr<Repeat> repeat(std::chrono::milliseconds interval, std::function<void()> action) override {
        return std::make_unique<TimerRepeat>(interval, std::move(action));
    }
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
