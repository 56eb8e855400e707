#pragma once

#include <QObject>
#include <QString>

// System notifications: the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Main thread only.
class Notifier : public QObject {
    Q_OBJECT
public:
    static constexpr int bodyLimit = 120;

    static Notifier& shared();

    // Raises a notification at once: the title, the body cut to its first 120 characters,
    // the desktop's message sound when "qv.notifySound" is on, the lane id in its hints
    // ("x-ormiva-lane-id"). Failures are silent.
    void post(const QString& title, const QString& body, const QString& laneId);

    // The body as the notification shows it.
    static QString shownBody(const QString& body);

signals:
    // Every post, as it goes to the desktop.
    void posted(const QString& title, const QString& body, const QString& laneId);

private:
    using QObject::QObject;
};
