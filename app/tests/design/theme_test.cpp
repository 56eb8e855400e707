#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

#include "design/DesktopAppearance.h"
#include "design/QV.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

// The settings interface of the desktop portal, served on a private session bus.
class PortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The answers by "<namespace> <key>"; unknown settings read as 0.
    QVariantMap values{{QStringLiteral("org.freedesktop.appearance color-scheme"), 2u}};
    // Counts each call, known setting or not, so a test can wait until the questions have arrived.
    int reads = 0;

public slots:
    // The value goes back wrapped in two variants, as the real portal's Read does, so the caller
    // has to unwrap it twice. The change signal carries just one.
    QDBusVariant Read(const QString& settingsNamespace, const QString& key) {
        ++reads;
        const QVariant value = values.value(settingsNamespace + QLatin1Char(' ') + key, 0u);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

signals:
    void SettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);
};

class ThemeTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    void palettes() {
        const ThemePalette& dark = ThemePalette::dark();
        const ThemePalette& light = ThemePalette::light();
        QCOMPARE(dark.primaryFill, light.primaryFill);
        QCOMPARE(dark.primaryHover, light.primaryHover);
        QCOMPARE(dark.primaryText, light.primaryText);
        QCOMPARE(dark.accentSoft, QColor::fromRgbF(0.35f, 0.56f, 1.0f, 0.18f));
        QCOMPARE(light.surface2, QColor(Qt::white));

        QCOMPARE(ThemePalette::withContrast(light, false, false), light);
        ThemePalette contrasted = ThemePalette::withContrast(light, true, false);
        QCOMPARE(contrasted.border, QColor::fromRgbF(0, 0, 0, 0.2f));
        // Putting the old border back and comparing whole palettes shows that contrast changed no
        // other colour.
        contrasted.border = light.border;
        QCOMPARE(contrasted, light);
        QCOMPARE(ThemePalette::withContrast(dark, true, true).border, QColor::fromRgbF(1, 1, 1, 0.2f));
    }

    void withNothingSetTheThemeIsDark() {
        // Both pointers may be null: with no settings and no desktop to ask, the dark palette is
        // used.
        Theme theme(nullptr, nullptr);
        QVERIFY(theme.dark());
        QCOMPARE(theme.palette(), ThemePalette::dark());
    }

    // A view bound to the theme restyles when the appearance or the desktop changes, with no restart.
    void switchesAtRunTime() {
        // Theme gets plain pointers to the settings and the desktop, so these two are declared
        // first and outlive it.
        AppSettings settings(home_.filePath(QStringLiteral("data")));
        DesktopAppearance desktop;
        Theme theme(&settings, &desktop);
        QV tokens(&desktop);

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Ormiva
            Rectangle {
                color: Theme.surface0
                border.color: Theme.border
                property font bodyFont: QV.Font.body
                property font monoFont: QV.Font.mono
                property int fast: QV.Motion.fast.duration
                property bool reduced: QV.Motion.reduced
            })",
                          QUrl());
        QScopedPointer<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        // Reads the property again on each call; the view is created once, so a new colour can
        // only come through its binding.
        auto colour = [&] { return view->property("color").value<QColor>(); };

        QCOMPARE(colour(), ThemePalette::dark().surface0);
        settings.setAppearance(QStringLiteral("light"));
        QCOMPARE(colour(), ThemePalette::light().surface0);
        settings.setAppearance(QStringLiteral("dark"));
        QCOMPARE(colour(), ThemePalette::dark().surface0);

        const QString portal = QStringLiteral("org.freedesktop.appearance");
        settings.setAppearance(QStringLiteral("system"));
        // No desktop value has been applied yet, and "system" then means dark. Below, 2 gives
        // light, while 1 and 0 both give dark.
        QCOMPARE(colour(), ThemePalette::dark().surface0);
        desktop.apply(portal, QStringLiteral("color-scheme"), 2u);
        QCOMPARE(colour(), ThemePalette::light().surface0);
        desktop.apply(portal, QStringLiteral("contrast"), 1u);
        // A border is a grouped property, so its colour is reached through the border object. The
        // black shade shows that contrast was applied to the light palette.
        QCOMPARE(view->property("border").value<QObject*>()->property("color").value<QColor>(),
                 QColor::fromRgbF(0, 0, 0, 0.2f));
        desktop.apply(portal, QStringLiteral("color-scheme"), 1u);
        QCOMPARE(colour(), ThemePalette::dark().surface0);
        desktop.apply(portal, QStringLiteral("color-scheme"), 0u);
        QCOMPARE(colour(), ThemePalette::dark().surface0);

        QCOMPARE(view->property("bodyFont").value<QFont>().family(), QStringLiteral("Inter"));
        QCOMPARE(view->property("monoFont").value<QFont>().family(), QStringLiteral("JetBrains Mono"));
        QCOMPARE(view->property("fast").toInt(), 120);
        QVERIFY(!view->property("reduced").toBool());
        desktop.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        QVERIFY(view->property("reduced").toBool());
    }

    // Motion is reduced while either key asks for it, whatever order the answers come in.
    void eitherKeyReducesMotion() {
        const QString appearance = QStringLiteral("org.freedesktop.appearance");
        const QString gnome = QStringLiteral("org.gnome.desktop.interface");
        DesktopAppearance desktop;
        QV tokens(&desktop);
        auto reducedMotion = [&](uint reduced) {
            desktop.apply(appearance, QStringLiteral("reduced-motion"), reduced);
        };
        auto animations = [&](bool on) { desktop.apply(gnome, QStringLiteral("enable-animations"), on); };

        // The second answer asks for nothing, yet must not undo the first. A single flag
        // overwritten by each answer would fail here.
        reducedMotion(1);
        animations(true);
        QVERIFY(tokens.motion()->reduced());
        reducedMotion(0);
        QVERIFY(!tokens.motion()->reduced());
        animations(false);
        QVERIFY(tokens.motion()->reduced());
        // The same rule with the other key holding: animations are still off, so raising and
        // clearing reduced-motion must leave motion reduced.
        reducedMotion(1);
        reducedMotion(0);
        QVERIFY(tokens.motion()->reduced());
        animations(true);
        QVERIFY(!tokens.motion()->reduced());
    }

    void followsTheDesktopPortal() {
        QProcess bus;
        // With --nofork the daemon stays this process's child, so it can be killed at the end;
        // --print-address makes it write the address that is read below.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(bus.waitForReadyRead(5000));
        const QByteArray address = bus.readLine().trimmed();
        // Qt opens its shared session bus connection on first use and looks up this variable then,
        // so it has to be set before anything connects. It stays set after the test.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // The portal has a named connection of its own, so it is a separate peer on the bus.
        QDBusConnection portalConnection =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("portal"));
        PortalSettings portal;
        QVERIFY(portalConnection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(portalConnection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        // The desktop asks for reduced motion and still has animations on, which is
        // read last: motion stays reduced.
        portal.values.insert(QStringLiteral("org.freedesktop.appearance reduced-motion"), 1u);
        portal.values.insert(QStringLiteral("org.gnome.desktop.interface enable-animations"), true);

        AppSettings settings(home_.filePath(QStringLiteral("data")));
        settings.setAppearance(QStringLiteral("system"));
        DesktopAppearance desktop;
        Theme theme(&settings, &desktop);
        QV tokens(&desktop);
        QVERIFY(theme.dark());
        desktop.connectToPortal();
        // Portal and client share this thread, so the waiting macro must keep the event loop
        // turning for calls to be served and answers to arrive. The portal's scheme of 2 then
        // turns the theme light.
        QTRY_VERIFY(!theme.dark());
        // The fourth call shows that the questions arrived, not that their answers did; the change
        // sent below settles that.
        QTRY_COMPARE(portal.reads, 4);

        auto change = [&](const QString& settingsNamespace, const QString& key, const QVariant& value) {
            QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                              QStringLiteral("org.freedesktop.portal.Settings"),
                                                              QStringLiteral("SettingChanged"));
            changed << settingsNamespace << key << QVariant::fromValue(QDBusVariant(value));
            return portalConnection.send(changed);
        };
        // The bus keeps one sender's messages in order: once this change is seen, every answer was.
        QVERIFY(change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u));
        QTRY_VERIFY(theme.dark());
        QVERIFY(tokens.motion()->reduced());

        // Animations are still on at the portal, so clearing this one key is enough to bring
        // motion back.
        QVERIFY(change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), 0u));
        QTRY_VERIFY(!tokens.motion()->reduced());

        // The connection is closed before its bus is killed, and waiting for the exit keeps
        // QProcess from being destroyed with the daemon still running.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        bus.kill();
        bus.waitForFinished();
    }

    void fontTokens() {
        QV tokens(nullptr);
        const QVFont* font = tokens.font();
        QCOMPARE(font->title().weight(), QFont::DemiBold);
        QCOMPARE(font->iconSmall().weight(), QFont::Bold);
        QCOMPARE(font->label().weight(), QFont::Medium);
        // Sizes in design points render as that many logical pixels.
        QCOMPARE(QFontInfo(font->heading()).pixelSize(), 14);
        // Fonts sized in pixels report -1 as their point size, so this also fails if both are set
        // that way.
        QVERIFY(font->body().pointSizeF() < font->transcript().pointSizeF());
    }
};

ORMIVA_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
