/*
 * Follows the desktop's appearance settings through the portal on the session bus. Both the first
 * reads and later change signals end in apply(), which strips the variant layers, updates the
 * matching field and emits one signal if a visible result changed. Nothing blocks: until a reply
 * arrives, the defaults hold. Without a session bus, connectToPortal() does nothing.
 */
#include "design/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps values in one or two variant layers depending on its version.
QVariant unwrap(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // The loop stops at the first value that is not a D-Bus variant, so a plain value passes
    // through unchanged.
    return value;
}

}  // namespace

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {}

void DesktopAppearance::connectToPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribing comes before reading, so a change made while the reads are under way is still
    // reported. The slot is matched by its text at run time, so renaming it or changing its
    // parameters would break the subscription without a compile error.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(appearanceNamespace, QStringLiteral("color-scheme"));
    read(appearanceNamespace, QStringLiteral("contrast"));
    read(appearanceNamespace, QStringLiteral("reduced-motion"));
    read(gnomeInterfaceNamespace, QStringLiteral("enable-animations"));
}

void DesktopAppearance::read(const QString& settingsNamespace, const QString& key) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << settingsNamespace << key;
    // Asynchronous, so that a missing or slow portal never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // With this object as both parent and context, a reply that comes after its destruction calls
    // nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, settingsNamespace, key] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // A failed read, such as a key the portal does not know, leaves the field as it was.
        if (!reply.isError()) apply(settingsNamespace, key, reply.value().variant());
    });
}

void DesktopAppearance::onSettingChanged(const QString& settingsNamespace, const QString& key,
                                         const QDBusVariant& value) {
    apply(settingsNamespace, key, value.variant());
}

void DesktopAppearance::apply(const QString& settingsNamespace, const QString& key, const QVariant& wrapped) {
    const QVariant value = unwrap(wrapped);
    const ColorScheme oldScheme = colorScheme_;
    const bool oldContrast = increasedContrast_;
    // The combined answer is saved, not the two flags behind it. If reduced motion was already
    // asked for and animations are then turned off, the result stays true and nothing is emitted.
    const bool oldMotion = reduceMotion();
    if (settingsNamespace == appearanceNamespace && key == QLatin1String("color-scheme")) {
        const uint scheme = value.toUInt();
        // Any number other than 1 or 2 counts as no preference.
        colorScheme_ = scheme == 1   ? ColorScheme::preferDark
                       : scheme == 2 ? ColorScheme::preferLight
                                     : ColorScheme::noPreference;
    } else if (settingsNamespace == appearanceNamespace && key == QLatin1String("contrast")) {
        increasedContrast_ = value.toUInt() == 1;
    } else if (settingsNamespace == appearanceNamespace && key == QLatin1String("reduced-motion")) {
        reducedMotionAsked_ = value.toUInt() == 1;
    } else if (settingsNamespace == gnomeInterfaceNamespace && key == QLatin1String("enable-animations")) {
        // This key has the opposite sense: true means that animations are wanted.
        animationsOff_ = !value.toBool();
    } else {
        return;
    }
    if (oldScheme != colorScheme_ || oldContrast != increasedContrast_ || oldMotion != reduceMotion()) emit changed();
}
