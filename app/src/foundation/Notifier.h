#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// System notifications: the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Main thread only.
class Notifier : public QObject {
    Q_OBJECT
public:
    static constexpr int bodyLimit = 120;
    // The action a click on the notification invokes.
    static constexpr const char* openAction = "default";
    static constexpr const char* laneHint = "x-ormiva-lane-id";

    static Notifier& shared();

    // Raises a notification at once: the title, the body cut to its first 120 characters and
    // then escaped for the service's markup, the desktop's message sound when "qv.notifySound"
    // is on, the lane id in its hints ("x-ormiva-lane-id") and a default action, so a click on
    // it reports the lane. Failures are silent.
    void post(const QString& title, const QString& body, const QString& laneId);

    // The body as the notification shows it.
    static QString shownBody(const QString& body);
    // The text with "&", "<" and ">" written as markup entities, as the body goes to the service.
    static QString markupEscaped(const QString& text);

signals:
    // Every post, as it goes to the desktop.
    void posted(const QString& title, const QString& body, const QString& laneId);
    // The user clicked a notification of this run about that lane.
    void activated(const QString& laneId);

private:
    using QObject::QObject;

    void listen();
    Q_SLOT void actionInvoked(uint id, const QString& action);
    Q_SLOT void closed(uint id, uint reason);

    bool listening_ = false;
    // The lanes of the notifications still shown, by the service's notification id.
    QHash<uint, QString> lanes_;
};
