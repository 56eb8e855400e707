#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The one clock every agent chat row reads its "5 minutes ago" from: it moves on every 30 s, so
// the rows' wording follows the time while a list stays open, with one timer for all of them.
// Main thread only.
class ActivityClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QDateTime now READ now NOTIFY ticked)

public:
    static constexpr int intervalMs = 30 * 1000;

    static ActivityClock& shared();
    static ActivityClock* create(QQmlEngine*, QJSEngine*);

    QDateTime now() const { return now_; }
    // `date` relative to `now` in US English words; rows pass the clock's `now`, so their text
    // moves on with each tick.
    Q_INVOKABLE QString relative(const QDateTime& date, const QDateTime& now) const;

    // Reads the time now and tells the rows; the timer runs it every 30 s.
    void tick();
    // Where the time comes from (the system clock until a test sets its own); read at once.
    void setSource(std::function<QDateTime()> source);

signals:
    void ticked();

private:
    ActivityClock();

    std::function<QDateTime()> source_;
    QDateTime now_;
    QTimer timer_;
};
