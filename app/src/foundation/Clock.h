#pragma once

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>

// The time the stores read and the single-shot timers they set: the system clock and QTimer in
// the application, a clock moved by hand in tests.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Runs the action once, on the main thread, after the delay; not when the context is gone first.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) = 0;

    // The application's clock.
    static Clock& system();
};
