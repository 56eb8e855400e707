/*
 * Holds one count for the whole process and announces each change twice, first to listeners inside
 * the application through countChanged, then to launchers over the session bus.
 */
#include "foundation/DockBadge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

DockBadge& DockBadge::shared() {
    static DockBadge* badge = new DockBadge();
    return *badge;
}

void DockBadge::setCount(int count) {
    count = std::max(count, 0);
    // Compared after clamping, so -2 following 0 announces nothing.
    if (count == count_) return;
    count_ = count;
    emit countChanged();
    QDBusMessage update = QDBusMessage::createSignal(
        QLatin1String(objectPath), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // The cast to qint64 makes the count travel as a 64-bit D-Bus integer; a plain int would go
    // out as 32-bit.
    update << QLatin1String(applicationURI)
           << QVariantMap{{QStringLiteral("count"), qint64(count)}, {QStringLiteral("count-visible"), count > 0}};
    QDBusConnection::sessionBus().send(update);
}

QString DockBadge::windowTitle(int count) {
    return count > 0 ? QStringLiteral("Ormiva (%1)").arg(count) : QStringLiteral("Ormiva");
}
