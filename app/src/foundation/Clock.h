#pragma once

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

// The time the stores read and the timers they set: the system clock and Qt's timers on the main
// event loop in the application, a clock moved by hand in tests. Main thread only.
class Clock {
public:
    // A repeating timer; it stops when destroyed.
    class Repeat {
    public:
        virtual ~Repeat() = default;
    };

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Runs the action once, on the main thread, after the delay; not when the context is gone first.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) = 0;
    // Runs `action` every `interval` until the returned timer is destroyed.
    virtual std::unique_ptr<Repeat> repeat(std::chrono::milliseconds interval, std::function<void()> action) = 0;

    // The application's clock; its timers are coarse (within 5 % of the interval).
    static Clock& system();
};
