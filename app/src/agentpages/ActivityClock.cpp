/*
 * Keeps one current time, read from a replaceable source at construction, on each timer tick and
 * on a source change, and signals its readers to word their dates again.
 */
#include "agentpages/ActivityClock.h"

#include "agentpages/RelativeTimeText.h"

ActivityClock::ActivityClock() : source_([] { return QDateTime::currentDateTime(); }), now_(source_()) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &ActivityClock::tick);
    timer_.start();
}

ActivityClock& ActivityClock::shared() {
    // Left undeleted on purpose of lifetime: no destructor runs for it at program exit.
    static ActivityClock* clock = new ActivityClock;
    return *clock;
}

ActivityClock* ActivityClock::create(QQmlEngine*, QJSEngine*) {
    // Without this the QML engine would own the singleton and could delete the clock C++ code
    // still uses.
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

QString ActivityClock::relative(const QDateTime& date, const QDateTime& now) const {
    return RelativeTimeText::named(date, now);
}

void ActivityClock::tick() {
    now_ = source_();
    emit ticked();
}

void ActivityClock::setSource(std::function<QDateTime()> source) {
    source_ = std::move(source);
    tick();
}
