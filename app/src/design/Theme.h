/*
 * Declares the colour set of an appearance and the QML singleton that exposes it. Theme keeps one
 * ThemePalette by value, and each colour property reads a field of it. All properties share one
 * change signal, so replacing the palette refreshes every binding together. A new colour needs a
 * field, a property, an accessor and a value in both built-in palettes.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppSettings;
class DesktopAppearance;
class QJSEngine;
class QQmlEngine;

// The 27 colours of one appearance.
struct ThemePalette {
    // The four surfaces are opaque. In the dark palette they grow lighter from 0 to 3; the light
    // palette has no such order, and its surface2 is pure white.
    QColor surface0;
    QColor surface1;
    QColor surface2;
    QColor surface3;
    // Translucent, so it tints whatever lies beneath: white at 5 % in the dark palette, black at 4
    // % in the light one.
    QColor hover;
    // Normally white at 5.5 % (dark) or black at 7 % (light).
    QColor border;
    // White at 16 % or black at 18 %, whatever the contrast setting.
    QColor borderStrong;
    // The three text colours step towards the background: 0.9, 0.67, 0.42 grey in the dark palette
    // and 0.12, 0.36, 0.6 in the light one.
    QColor text;
    QColor textMuted;
    QColor textFaint;
    QColor accent;
    // The fill, its hover shade and the white text on it are the same in both palettes.
    QColor primaryFill;
    QColor primaryHover;
    QColor primaryText;
    // The accent's own red, green and blue at 18 % (dark) or 14 % (light) opacity; change it
    // together with accent.
    QColor accentSoft;
    QColor success;
    QColor warning;
    QColor danger;
    QColor neutral;
    QColor working;
    // Darker than surface0 in the dark palette, and almost white, at 0.99, in the light one.
    QColor terminal;
    QColor codeKeyword;
    QColor codeString;
    QColor codeNumber;
    QColor codeType;
    QColor codeFunction;
    QColor codeAttribute;

    // Compares every field, so a newly added colour automatically counts when Theme::update()
    // looks for a change.
    bool operator==(const ThemePalette&) const = default;

    static const ThemePalette& dark();
    static const ThemePalette& light();
    // With increased contrast only the hairline border changes: white (dark) or black
    // (light) at 20 %.
    static ThemePalette withContrast(const ThemePalette& palette, bool increasedContrast, bool dark);
};

// The palette of the current appearance, reachable from every view as the QML
// singleton Theme. The appearance preference decides: "dark" and "light" force
// their palette, anything else follows the desktop's colour scheme (dark where the
// desktop states none); the desktop's contrast setting picks the variant. Every
// change restyles the views at once.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface0 READ surface0 NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface1 READ surface1 NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface2 READ surface2 NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface3 READ surface3 NOTIFY paletteChanged)
    Q_PROPERTY(QColor hover READ hover NOTIFY paletteChanged)
    Q_PROPERTY(QColor border READ border NOTIFY paletteChanged)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY paletteChanged)
    Q_PROPERTY(QColor text READ text NOTIFY paletteChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY paletteChanged)
    Q_PROPERTY(QColor textFaint READ textFaint NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor primaryFill READ primaryFill NOTIFY paletteChanged)
    Q_PROPERTY(QColor primaryHover READ primaryHover NOTIFY paletteChanged)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY paletteChanged)
    Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY paletteChanged)
    Q_PROPERTY(QColor success READ success NOTIFY paletteChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY paletteChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY paletteChanged)
    Q_PROPERTY(QColor neutral READ neutral NOTIFY paletteChanged)
    Q_PROPERTY(QColor working READ working NOTIFY paletteChanged)
    Q_PROPERTY(QColor terminal READ terminal NOTIFY paletteChanged)
    Q_PROPERTY(QColor codeKeyword READ codeKeyword NOTIFY paletteChanged)
    Q_PROPERTY(QColor codeString READ codeString NOTIFY paletteChanged)
    Q_PROPERTY(QColor codeNumber READ codeNumber NOTIFY paletteChanged)
    Q_PROPERTY(QColor codeType READ codeType NOTIFY paletteChanged)
    Q_PROPERTY(QColor codeFunction READ codeFunction NOTIFY paletteChanged)
    Q_PROPERTY(QColor codeAttribute READ codeAttribute NOTIFY paletteChanged)

public:
    // Either source may be null: without settings the appearance is "system",
    // without a desktop there is no preference and standard contrast.
    Theme(AppSettings* settings, DesktopAppearance* desktop, QObject* parent = nullptr);
    ~Theme() override;

    // The QML engine obtains the singleton through this factory, as the constructor needs
    // arguments that the engine can't supply.
    static Theme* create(QQmlEngine* engine, QJSEngine*);

    bool dark() const { return dark_; }
    // Refers to the member that update() overwrites; copy it to keep the colours of a moment.
    const ThemePalette& palette() const { return palette_; }
    QColor surface0() const { return palette_.surface0; }
    QColor surface1() const { return palette_.surface1; }
    QColor surface2() const { return palette_.surface2; }
    QColor surface3() const { return palette_.surface3; }
    QColor hover() const { return palette_.hover; }
    QColor border() const { return palette_.border; }
    QColor borderStrong() const { return palette_.borderStrong; }
    QColor text() const { return palette_.text; }
    QColor textMuted() const { return palette_.textMuted; }
    QColor textFaint() const { return palette_.textFaint; }
    QColor accent() const { return palette_.accent; }
    QColor primaryFill() const { return palette_.primaryFill; }
    QColor primaryHover() const { return palette_.primaryHover; }
    QColor primaryText() const { return palette_.primaryText; }
    QColor accentSoft() const { return palette_.accentSoft; }
    QColor success() const { return palette_.success; }
    QColor warning() const { return palette_.warning; }
    QColor danger() const { return palette_.danger; }
    QColor neutral() const { return palette_.neutral; }
    QColor working() const { return palette_.working; }
    QColor terminal() const { return palette_.terminal; }
    QColor codeKeyword() const { return palette_.codeKeyword; }
    QColor codeString() const { return palette_.codeString; }
    QColor codeNumber() const { return palette_.codeNumber; }
    QColor codeType() const { return palette_.codeType; }
    QColor codeFunction() const { return palette_.codeFunction; }
    QColor codeAttribute() const { return palette_.codeAttribute; }

signals:
    // Also announces a change of dark, which has no signal of its own.
    void paletteChanged();

private:
    void update();

    // Neither source is owned. If one is destroyed its pointer turns null, and the next update()
    // treats it as absent.
    QPointer<AppSettings> settings_;
    QPointer<DesktopAppearance> desktop_;
    // Matches the dark palette the constructor starts with, so flag and colours agree before the
    // first update().
    bool dark_ = true;
    ThemePalette palette_;
};
