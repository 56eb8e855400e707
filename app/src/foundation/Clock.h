#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

// The time and the repeating timers of the parts that wait for a moment to come: the system's
// own in the application, one a test moves by hand in tests. Main thread only.
class Clock {
public:
    // A repeating timer; it stops when destroyed.
    class Repeat {
    public:
        virtual ~Repeat() = default;
    };

    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Runs `action` every `interval` until the returned timer is destroyed.
    virtual std::unique_ptr<Repeat> repeat(std::chrono::milliseconds interval, std::function<void()> action) = 0;

    // The system's time and Qt's timers on the main event loop; a coarse timer, within 5 % of
    // the interval.
    static Clock& system();
};
