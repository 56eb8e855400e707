/*
 * Turns stored settings into choice lists and display texts, and reads the line-spacing key back
 * into a number. The permission menu and permissionTitle() share one table, so their wording can't
 * drift apart. Number texts go through wholeText(), and values that are not finite are replaced
 * before they reach a form. The font functions ask Qt's font database or measure the font they are
 * given. Nothing is remembered between calls.
 */
#include "settings/SettingsFormats.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "boundary/BoundaryEnums.h"
#include "engines/ApprovalModeKey.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/AppSettings.h"

namespace {

QVariantList pairs(std::initializer_list<std::pair<const char*, const char*>> choices) {
    QVariantList list;
    // Each pair is wrapped in a QVariant explicitly: appending a bare QVariantList would join its
    // two entries to the outer list instead of nesting them.
    for (const auto& [value, label] : choices)
        list.append(QVariant(QVariantList{QString::fromUtf8(value), QString::fromUtf8(label)}));
    return list;
}

struct Permission {
    ApprovalMode mode;
    const char* title;
    const char* detail;
};

// The order is that of the menu, and the first entry is also permissionTitle()'s last resort.
constexpr Permission permissions[] = {
    {ApprovalMode::supervised, "Supervised", "Ask before every tool call"},
    {ApprovalMode::acceptEdits, "Accept edits", "Edits go through, commands ask"},
    {ApprovalMode::auto_, "Auto", "Only dangerous actions ask"},
    {ApprovalMode::fullAccess, "Full access", "Never asks. Use in a worktree."},
};

// Whole part toward zero, in plain digits.
QString wholeText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    // Casting a double beyond the range of qint64 is undefined, so the value is first held within
    // 9.0e18 either way, just inside the limit of about 9.22e18.
    return QString::number(static_cast<qint64>(std::clamp(std::trunc(value), -9.0e18, 9.0e18)));
}

}  // namespace

QVariantList SettingsFormats::themeChoices() {
    return pairs({{"dark", "Dark"}, {"light", "Light"}, {"system", "System"}});
}

QVariantList SettingsFormats::lineSpacingChoices() {
    return pairs({{"1.0", "Dense"}, {"1.15", "Normal"}, {"1.25", "Relaxed"}, {"1.4", "Airy"}});
}

QVariantList SettingsFormats::densityChoices() {
    return pairs({{"comfortable", "Comfortable"}, {"compact", "Compact"}});
}

QVariantList SettingsFormats::permissionChoices() {
    QVariantList rows;
    for (const Permission& permission : permissions)
        rows.append(QVariantMap{{QStringLiteral("value"), approvalModeStorageKey(permission.mode)},
                                {QStringLiteral("title"), QString::fromUtf8(permission.title)},
                                {QStringLiteral("detail"), QString::fromUtf8(permission.detail)}});
    return rows;
}

QString SettingsFormats::lineSpacingKey(double spacing) {
    // QString::number() writes a point in any locale, so the key keeps the spelling of
    // lineSpacingChoices(): 1.4 prints as "1.40" and becomes "1.4", while 1.15 stays whole.
    QString text = QString::number(spacing, 'f', 2);
    if (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.append(QLatin1Char('0'));
    return text;
}

double SettingsFormats::lineSpacingValue(const QString& key) {
    bool ok = false;
    const double value = key.toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallbackLineSpacing;
}

QString SettingsFormats::fontSizeText(double points) { return wholeText(points) + QStringLiteral(" pt"); }

QString SettingsFormats::idleText(double minutes) {
    // Replaced before the test for 0, so NaN reads "15 min" and not "Never".
    const double shown = idleValue(minutes);
    return shown == 0 ? QStringLiteral("Never") : wholeText(shown) + QStringLiteral(" min");
}

double SettingsFormats::idleValue(double minutes) { return std::isfinite(minutes) ? minutes : fallbackIdleStopMinutes; }

QString SettingsFormats::permissionTitle(const QString& stored) {
    const ApprovalMode mode = approvalModeFromStorageKey(stored);
    for (const Permission& permission : permissions)
        if (permission.mode == mode) return QString::fromUtf8(permission.title);
    // Reached only when the table has no entry for the mode, as for a new ApprovalMode not yet
    // listed above.
    return QString::fromUtf8(permissions[0].title);
}

QVariantMap SettingsFormats::engineLabel(const QString& binary) {
    const Engine engine = engineFromBinaryName(binary);
    return {{QStringLiteral("title"), displayName(engine)}, {QStringLiteral("symbol"), engineSymbol(engine)}};
}

QStringList SettingsFormats::fixedPitchFamilies(const QStringList& families) {
    QStringList kept;
    for (const QString& family : families) {
        // Names with a leading dot are hidden system families on macOS; they are dropped before
        // the database is asked.
        if (family.startsWith(QLatin1Char('.'))) continue;
        if (QFontDatabase::isFixedPitch(family)) kept.append(family);
    }
    return sortedFamilies(kept);
}

QStringList SettingsFormats::sortedFamilies(QStringList families) {
    // Composition makes "é" as one code point equal to "e" plus a combining accent, and the stable
    // sort keeps such equals in their given order. The comparison uses UCS-4 because UTF-16 would
    // put characters above U+FFFF, stored as surrogates from U+D800 on, before those from U+E000
    // to U+FFFF.
    std::stable_sort(families.begin(), families.end(), [](const QString& left, const QString& right) {
        return left.normalized(QString::NormalizationForm_C).toUcs4() <
               right.normalized(QString::NormalizationForm_C).toUcs4();
    });
    return families;
}

QStringList SettingsFormats::monospaceFamilies() { return fixedPitchFamilies(QFontDatabase::families()); }

QString SettingsFormats::systemMonospaceFamily() {
    // The system font is only a request; QFontInfo reports the family that was really matched.
    return QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
}

QFont SettingsFormats::terminalFont(AppSettings* settings) {
    return settings ? settings->terminalNSFont() : QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

int SettingsFormats::lineHeight(const QFont& font, double spacing) {
    // Fractional metrics leave just the product to be rounded: 12.25 at 1.4 is 17.15 and gives 18,
    // where rounding the height to 13 first would give 19.
    const QFontMetricsF metrics(font);
    // Qt's descent is a positive distance below the baseline.
    return static_cast<int>(std::ceil((metrics.ascent() + metrics.descent() + metrics.leading()) * spacing));
}

QString SettingsFormats::plainHint(const QString& hint) {
    QString plain = hint;
    plain.remove(QLatin1Char('`'));
    return plain;
}
