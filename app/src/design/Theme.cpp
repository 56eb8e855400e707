/*
 * Holds the two built-in palettes and chooses between them. The constructor listens to the
 * settings and the desktop, and each notification leads to update(), which works out the
 * appearance, applies the contrast variant and signals only a real change. QML gets its instance
 * through create(), which finds the most recently constructed theme in currentTheme.
 */
#include "design/Theme.h"

#include <QQmlEngine>

#include "design/DesktopAppearance.h"
#include "foundation/AppSettings.h"

const ThemePalette& ThemePalette::dark() {
    // The values are matched to the fields by position, so they must follow the declaration order
    // in ThemePalette. A field added in the middle needs its colour at the same place in both
    // palettes, or every later colour shifts by one.
    static const ThemePalette palette{
        QColor::fromRgbF(0.055, 0.055, 0.063, 1), QColor::fromRgbF(0.075, 0.075, 0.083, 1),
        QColor::fromRgbF(0.094, 0.094, 0.106, 1), QColor::fromRgbF(0.13, 0.13, 0.145, 1),
        QColor::fromRgbF(1, 1, 1, 0.05),          QColor::fromRgbF(1, 1, 1, 0.055),
        QColor::fromRgbF(1, 1, 1, 0.16),          QColor::fromRgbF(0.9, 0.9, 0.9, 1),
        QColor::fromRgbF(0.67, 0.67, 0.67, 1),    QColor::fromRgbF(0.42, 0.42, 0.42, 1),
        QColor::fromRgbF(0.35, 0.56, 1.0, 1),     QColor::fromRgbF(0.16, 0.32, 0.68, 1),
        QColor::fromRgbF(0.18, 0.35, 0.71, 1),    QColor::fromRgbF(1, 1, 1, 1),
        QColor::fromRgbF(0.35, 0.56, 1.0, 0.18),  QColor::fromRgbF(0.3, 0.8, 0.45, 1),
        QColor::fromRgbF(0.86, 0.7, 0.42, 1),     QColor::fromRgbF(0.95, 0.35, 0.35, 1),
        QColor::fromRgbF(0.45, 0.45, 0.45, 1),    QColor::fromRgbF(0.365, 0.694, 1.0, 1),
        QColor::fromRgbF(0.043, 0.043, 0.051, 1), QColor::fromRgbF(0.78, 0.57, 0.92, 1),
        QColor::fromRgbF(0.55, 0.8, 0.55, 1),     QColor::fromRgbF(0.9, 0.75, 0.45, 1),
        QColor::fromRgbF(0.45, 0.78, 0.85, 1),    QColor::fromRgbF(0.5, 0.68, 1.0, 1),
        QColor::fromRgbF(0.95, 0.62, 0.4, 1),
    };
    return palette;
}

const ThemePalette& ThemePalette::light() {
    static const ThemePalette palette{
        QColor::fromRgbF(0.965, 0.965, 0.965, 1),
        QColor::fromRgbF(0.94, 0.94, 0.94, 1),
        QColor::fromRgbF(1, 1, 1, 1),
        QColor::fromRgbF(0.955, 0.955, 0.955, 1),
        QColor::fromRgbF(0, 0, 0, 0.04),
        QColor::fromRgbF(0, 0, 0, 0.07),
        QColor::fromRgbF(0, 0, 0, 0.18),
        QColor::fromRgbF(0.12, 0.12, 0.12, 1),
        QColor::fromRgbF(0.36, 0.36, 0.36, 1),
        QColor::fromRgbF(0.6, 0.6, 0.6, 1),
        QColor::fromRgbF(0.17, 0.42, 0.95, 1),
        QColor::fromRgbF(0.16, 0.32, 0.68, 1),
        QColor::fromRgbF(0.18, 0.35, 0.71, 1),
        QColor::fromRgbF(1, 1, 1, 1),
        QColor::fromRgbF(0.17, 0.42, 0.95, 0.14),
        QColor::fromRgbF(0.16, 0.62, 0.32, 1),
        QColor::fromRgbF(0.72, 0.52, 0.2, 1),
        QColor::fromRgbF(0.85, 0.25, 0.25, 1),
        QColor::fromRgbF(0.6, 0.6, 0.6, 1),
        QColor::fromRgbF(0.16, 0.5, 0.9, 1),
        QColor::fromRgbF(0.99, 0.99, 0.99, 1),
        QColor::fromRgbF(0.55, 0.25, 0.7, 1),
        QColor::fromRgbF(0.16, 0.52, 0.24, 1),
        QColor::fromRgbF(0.68, 0.45, 0.05, 1),
        QColor::fromRgbF(0.05, 0.5, 0.58, 1),
        QColor::fromRgbF(0.15, 0.4, 0.85, 1),
        QColor::fromRgbF(0.75, 0.38, 0.1, 1),
    };
    return palette;
}

ThemePalette ThemePalette::withContrast(const ThemePalette& palette, bool increasedContrast, bool dark) {
    if (!increasedContrast) return palette;
    // Works on a copy, because dark() and light() return shared constants.
    ThemePalette result = palette;
    result.border = dark ? QColor::fromRgbF(1, 1, 1, 0.2) : QColor::fromRgbF(0, 0, 0, 0.2);
    return result;
}

namespace {
// Resets to null when the theme it points to is destroyed, so create() never returns a dangling
// pointer.
QPointer<Theme> currentTheme;
}

Theme::Theme(AppSettings* settings, DesktopAppearance* desktop, QObject* parent)
    : QObject(parent), settings_(settings), desktop_(desktop), palette_(ThemePalette::dark()) {
    currentTheme = this;
    if (settings) connect(settings, &AppSettings::preferencesChanged, this, &Theme::update);
    if (desktop) connect(desktop, &DesktopAppearance::changed, this, &Theme::update);
    // Nothing can be connected to this object yet; the call only brings the starting palette in
    // line with the sources.
    update();
}

Theme::~Theme() = default;

Theme* Theme::create(QQmlEngine* engine, QJSEngine*) {
    // The application's theme must be constructed before QML first asks for the singleton.
    // Otherwise the engine gets a fallback without sources, which shows the dark palette and
    // belongs to the engine as its child.
    Theme* theme = currentTheme ? currentTheme.data() : new Theme(nullptr, nullptr, engine);
    // Keeps the QML engine from deleting a theme that C++ code owns.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::update() {
    const QString appearance = settings_ ? settings_->appearance() : QStringLiteral("system");
    const auto scheme = desktop_ ? desktop_->colorScheme() : DesktopAppearance::ColorScheme::noPreference;
    // The desktop gives the starting answer and an explicit preference then overrides it: "light"
    // on a dark desktop ends up light, while "system" leaves this value alone.
    bool dark = scheme != DesktopAppearance::ColorScheme::preferLight;
    if (appearance == QLatin1String("dark")) dark = true;
    if (appearance == QLatin1String("light")) dark = false;
    const bool increased = desktop_ && desktop_->increasedContrast();
    const ThemePalette palette =
        ThemePalette::withContrast(dark ? ThemePalette::dark() : ThemePalette::light(), increased, dark);
    if (dark == dark_ && palette == palette_) return;
    // Both members are set before the signal, so a listener reading any colour already sees the
    // new palette.
    dark_ = dark;
    palette_ = palette;
    emit paletteChanged();
}
