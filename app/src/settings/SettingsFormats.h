#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AppSettings;

// How the settings forms show and store their values: the choice tables, the texts of
// steppers and triggers, the line-spacing key, the fixed-pitch families and the terminal
// preview's line height. Pure functions over their arguments.
class SettingsFormats : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("foundation/AppSettings.h")

public:
    using QObject::QObject;

    static constexpr double fallbackLineSpacing = 1.25;
    static constexpr double fallbackIdleStopMinutes = 15;

    // [value, label] pairs in display order.
    Q_INVOKABLE static QVariantList themeChoices();
    Q_INVOKABLE static QVariantList lineSpacingChoices();
    Q_INVOKABLE static QVariantList densityChoices();
    // The permission menu's rows: {value, title, detail}, in the approval modes' order.
    Q_INVOKABLE static QVariantList permissionChoices();

    // The stored factor as the key of its choice: two decimals, one trailing "0" dropped,
    // and "0" put back after a bare "." (1.0 → "1.0", 1.15 → "1.15", 1.3 → "1.3").
    Q_INVOKABLE static QString lineSpacingKey(double spacing);
    // A choice's value as the stored factor; text that is not a number stores 1.25.
    Q_INVOKABLE static double lineSpacingValue(const QString& key);
    // "13 pt": the whole points, fraction dropped.
    Q_INVOKABLE static QString fontSizeText(double points);
    // "Never" at 0, else the whole minutes and " min".
    Q_INVOKABLE static QString idleText(double minutes);
    // A stored idle timeout as the stepper shows it: a value that is not finite reads as 15.
    Q_INVOKABLE static double idleValue(double minutes);
    // The title of the permission a stored value names; unknown values read as "Supervised".
    Q_INVOKABLE static QString permissionTitle(const QString& stored);
    // {title, symbol} of the engine a stored binary name names.
    Q_INVOKABLE static QVariantMap engineLabel(const QString& binaryName);

    // The installed fixed-pitch families, none starting with ".", in plain ascending order.
    Q_INVOKABLE static QStringList monospaceFamilies();
    // Keeps the fixed-pitch families of `families` and sorts them.
    static QStringList fixedPitchFamilies(const QStringList& families);
    // Plain ascending order by code point after canonical composition, stable; not localised.
    static QStringList sortedFamilies(QStringList families);
    // The family of the system's fixed-pitch font: what the "system" entry stands for.
    Q_INVOKABLE static QString systemMonospaceFamily();
    // The terminal panes' font, as the preferences name it.
    Q_INVOKABLE static QFont terminalFont(AppSettings* settings);
    // The terminal font's line height at this spacing: ceil((ascent + descent + leading) × spacing).
    Q_INVOKABLE static int lineHeight(const QFont& font, double spacing);
    // A login hint without its code-span backquotes.
    static QString plainHint(const QString& hint);
};
