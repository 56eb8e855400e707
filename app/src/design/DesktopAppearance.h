#pragma once

#include <QObject>

class QDBusVariant;

// What the desktop says about appearance, read from the desktop portal's settings
// over D-Bus and followed while the application runs: the colour scheme, the
// contrast and whether animations are to be reduced. Without a portal nothing is
// preferred, contrast is standard and motion is not reduced.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    enum class ColorScheme { noPreference, preferDark, preferLight };

    explicit DesktopAppearance(QObject* parent = nullptr);

    // Reads the current values and subscribes to their changes on the session bus.
    void connectToPortal();

    ColorScheme colorScheme() const { return colorScheme_; }
    bool increasedContrast() const { return increasedContrast_; }
    // Either portal key may ask for it: the appearance's "reduced-motion" or the
    // desktop's animations turned off.
    bool reduceMotion() const { return reducedMotionAsked_ || animationsOff_; }

    // Applies one portal setting (namespace, key, value); unknown settings are ignored.
    void apply(const QString& settingsNamespace, const QString& key, const QVariant& value);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& settingsNamespace, const QString& key);

    ColorScheme colorScheme_ = ColorScheme::noPreference;
    bool increasedContrast_ = false;
    bool reducedMotionAsked_ = false;
    bool animationsOff_ = false;
};
