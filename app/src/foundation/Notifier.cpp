/*
 * Sends notifications over the session bus and turns clicks on them back into lane ids. post()
 * subscribes to the service's signals, sends the request without waiting, and files the lane under
 * the id that comes back in the reply. actionInvoked() looks a click up in that table, and
 * closed() takes the entry out again.
 */
#include "foundation/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "foundation/Graphemes.h"
#include "foundation/UserDefaults.h"

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

Notifier& Notifier::shared() {
    static Notifier* notifier = new Notifier();
    return *notifier;
}

QString Notifier::shownBody(const QString& body) {
    const Graphemes characters(body);
    // Cuts between whole characters, so an emoji built from several code units is never split at
    // the limit.
    return characters.size() <= bodyLimit ? body : characters.slice(0, bodyLimit).toString();
}

QString Notifier::markupEscaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void Notifier::post(const QString& title, const QString& body, const QString& laneId) {
    const QString shown = shownBody(body);
    // Emitted before the bus is checked, so listeners hear of a post even when no session bus is
    // connected.
    emit posted(title, shown, laneId);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribes before the request goes out, so the signals about this notification find a
    // listener.
    listen();
    QVariantMap hints{{QLatin1String(laneHint), laneId}};
    if (UserDefaults::boolValue(QStringLiteral("qv.notifySound"), false))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // The closing -1 leaves the display time to the notification service.
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // Replaces no earlier notification (id 0): every post is an entry of its own.
    // The service reads the body as markup: a chat titled "<b>" or "a & b" shows as written.
    notify << QStringLiteral("Ormiva") << uint(0) << QString() << title << markupEscaped(shown)
           << QStringList{QLatin1String(openAction), QStringLiteral("Open")} << hints << -1;
    // Asynchronous: a missing notification service never holds up the window.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    // The id is known only once the reply arrives, so the lambda keeps its own copy of the lane id
    // until then. A failed call adds no entry, and the watcher is released either way.
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, laneId](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<uint> reply = *call;
        if (!reply.isError()) lanes_.insert(reply.value(), laneId);
        call->deleteLater();
    });
}

void Notifier::listen() {
    if (listening_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The empty service name accepts the signal from any sender. The flag takes the result of this
    // connection, so a failed attempt is repeated at the next post.
    listening_ = bus.connect(QString(), path, service, QStringLiteral("ActionInvoked"), this,
                             SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), path, service, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

void Notifier::actionInvoked(uint id, const QString& action) {
    // Notifications of other applications share the signal; only ours are in the table.
    const auto lane = lanes_.constFind(id);
    if (lane == lanes_.cend() || action != QLatin1String(openAction)) return;
    emit activated(*lane);
}

// Without this the table would grow with every notification shown during the run.
void Notifier::closed(uint id, uint) { lanes_.remove(id); }
