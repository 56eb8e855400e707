#include "foundation/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include "foundation/Graphemes.h"
#include "foundation/UserDefaults.h"

Notifier& Notifier::shared() {
    static Notifier* notifier = new Notifier();
    return *notifier;
}

QString Notifier::shownBody(const QString& body) {
    const Graphemes characters(body);
    return characters.size() <= bodyLimit ? body : characters.slice(0, bodyLimit).toString();
}

void Notifier::post(const QString& title, const QString& body, const QString& laneId) {
    const QString shown = shownBody(body);
    emit posted(title, shown, laneId);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QVariantMap hints{{QStringLiteral("x-ormiva-lane-id"), laneId}};
    if (UserDefaults::boolValue(QStringLiteral("qv.notifySound"), false))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QStringLiteral("Ormiva") << uint(0) << QString() << title << shown << QStringList() << hints << -1;
    // Asynchronous and unanswered: a missing notification service never holds up the window.
    bus.asyncCall(notify);
}
