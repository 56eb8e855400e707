#include "foundation/Clock.h"

#include <QTimer>

namespace {

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        // Coarse: a long timer may fire a few seconds late, which lets the system bundle wake-ups.
        QTimer::singleShot(delay, Qt::CoarseTimer, context, std::move(action));
    }
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
