/*
 * Checks the static conversions in SettingsFormats, mostly as data tables: each _data method fills
 * the rows and the method of the same name runs once per row. The font tests work on the fonts
 * installed on the machine, and the main one skips itself when its fonts are missing. Only the
 * idle timeout test writes settings, into the scratch home, and reads them back in several ways.
 */
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QSettings>
#include <QtTest>
#include <cmath>
#include <limits>

#include "foundation/AppSettings.h"
#include "foundation/UserDefaults.h"
#include "settings/SettingsFormats.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

// The settings forms' texts and conversions as tables, the fixed-pitch families of this machine,
// the preview's line height, and a stored idle timeout that is not a number.
class SettingsFormatsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    // The stored factor → the key of its choice → the stored factor again.
    void lineSpacing_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("key");
        QTest::newRow("Dense") << 1.0 << "1.0";
        QTest::newRow("Normal") << 1.15 << "1.15";
        QTest::newRow("Relaxed") << 1.25 << "1.25";
        QTest::newRow("Airy") << 1.4 << "1.4";
        // 1.3 and 2.0 are valid factors that the form doesn't offer. They still get a key, which
        // then matches no choice.
        QTest::newRow("no choice") << 1.3 << "1.3";
        QTest::newRow("two") << 2.0 << "2.0";
        // 1.149 × 100 is 114.9, which rounds to 115 and so gives the key of the Normal choice.
        QTest::newRow("rounded to two decimals") << 1.149 << "1.15";
    }
    void lineSpacing() {
        QFETCH(double, stored);
        QFETCH(QString, key);
        QCOMPARE(SettingsFormats::lineSpacingKey(stored), key);
        // The way back gives the rounded factor, not the stored one: 1.149 returns as 1.15. The
        // tolerance allows for the last bits of a double.
        QVERIFY(std::abs(SettingsFormats::lineSpacingValue(key) - std::round(stored * 100) / 100) < 1e-9);
        // Each choice is a list with its key first. Every key in the table must be among them
        // except the two that belong to no choice.
        QStringList values;
        for (const QVariant& choice : SettingsFormats::lineSpacingChoices()) values << choice.toList()[0].toString();
        QCOMPARE(values.contains(key), key != QLatin1String("1.3") && key != QLatin1String("2.0"));
    }

    void lineSpacingFromText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("stored");
        QTest::newRow("number") << "1.4" << 1.4;
        // Text that isn't a finite number falls back to 1.25, the Relaxed factor. That includes a
        // decimal comma, and "inf", which a number parser may well accept.
        QTest::newRow("not a number") << "airy" << 1.25;
        QTest::newRow("empty") << "" << 1.25;
        QTest::newRow("comma") << "1,4" << 1.25;
        QTest::newRow("infinite") << "inf" << 1.25;
    }
    void lineSpacingFromText() {
        QFETCH(QString, text);
        QFETCH(double, stored);
        QCOMPARE(SettingsFormats::lineSpacingValue(text), stored);
    }

    void numberTexts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("size 13") << "size" << 13.0 << "13 pt";
        // Sizes are cut, not rounded: 13.7 shows as 13.
        QTest::newRow("size 13.7") << "size" << 13.7 << "13 pt";
        QTest::newRow("size 10") << "size" << 10.0 << "10 pt";
        QTest::newRow("size 20") << "size" << 20.0 << "20 pt";
        QTest::newRow("idle 0") << "idle" << 0.0 << "Never";
        QTest::newRow("idle 15") << "idle" << 15.0 << "15 min";
        // This row and the next one together pin down truncation: rounding half up would turn 2.5
        // into 3, and rounding half to even would turn 3.5 into 4.
        QTest::newRow("idle 2.5") << "idle" << 2.5 << "2 min";
        QTest::newRow("idle 3.5") << "idle" << 3.5 << "3 min";
        QTest::newRow("idle 200") << "idle" << 200.0 << "200 min";
        // Only an exact zero reads "Never". Half a minute is cut to 0 but keeps its unit, so the
        // zero test must come before the cut.
        QTest::newRow("idle 0.5") << "idle" << 0.5 << "0 min";
        // NaN and infinity have no whole-number form, so they must be caught before any conversion
        // to an integer; both show the default of 15.
        QTest::newRow("idle not a number") << "idle" << std::numeric_limits<double>::quiet_NaN() << "15 min";
        QTest::newRow("idle infinite") << "idle" << std::numeric_limits<double>::infinity() << "15 min";
    }
    void numberTexts() {
        QFETCH(QString, kind);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(kind == QLatin1String("size") ? SettingsFormats::fontSizeText(value)
                                               : SettingsFormats::idleText(value),
                 text);
    }

    // A stored idle timeout that is not finite reads as 15 wherever it is read.
    void idleTimeoutNotANumber() {
        for (const double stored :
             {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            // Both passes open the same directory, so the second starts from what the first one
            // left there.
            AppSettings settings(home_.filePath(QStringLiteral("data")));
            settings.setIdleStopMinutes(stored);
            // The same value is read in three ways: through the object, through the static reader,
            // and from the settings file with the fallback passed by hand. All must agree on 15.
            QCOMPARE(settings.idleStopMinutes(), 15.0);
            QCOMPARE(AppSettings::idleStopMinutesValue(), 15.0);
            QSettings fresh(UserDefaults::filePath(QLatin1String(UserDefaults::appDomain)), QSettings::IniFormat);
            QCOMPARE(UserDefaults::number(fresh.value(QStringLiteral("qv.idleStopMinutes")), 15), 15.0);
            // An ordinary value must still come through, fraction included, so 15 isn't simply
            // what the reader returns every time. It also means that the second pass starts from
            // 2.5: if storing infinity were ignored, that pass would read 2.5 and fail.
            settings.setIdleStopMinutes(2.5);
            QCOMPARE(AppSettings::idleStopMinutesValue(), 2.5);
        }
    }

    void permissionTitles_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("title");
        QTest::newRow("supervised") << "supervised" << "Supervised";
        QTest::newRow("acceptEdits") << "acceptEdits" << "Accept edits";
        QTest::newRow("auto") << "auto" << "Auto";
        QTest::newRow("fullAccess") << "fullAccess" << "Full access";
        // An unknown mode is titled as Supervised, and matching is case-sensitive, so "FullAccess"
        // is unknown too.
        QTest::newRow("unknown") << "yolo" << "Supervised";
        QTest::newRow("other case") << "FullAccess" << "Supervised";
        QTest::newRow("empty") << "" << "Supervised";
    }
    void permissionTitles() {
        QFETCH(QString, stored);
        QFETCH(QString, title);
        QCOMPARE(SettingsFormats::permissionTitle(stored), title);
    }

    void engineLabels_data() {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("claude") << "claude" << "Claude Code" << "brand:claude";
        QTest::newRow("codex") << "codex" << "Codex" << "brand:openai";
        QTest::newRow("shell") << "shell" << "Shell" << "terminal";
        QTest::newRow("browser") << "browser" << "Browser" << "terminal";
        // An unknown binary serves as its own title and takes the terminal symbol, so an engine
        // missing from the table still has a usable label.
        QTest::newRow("unknown") << "my-agent" << "my-agent" << "terminal";
    }
    void engineLabels() {
        QFETCH(QString, binary);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        const QVariantMap label = SettingsFormats::engineLabel(binary);
        QCOMPARE(label.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(label.value(QStringLiteral("symbol")).toString(), symbol);
    }

    // Plain code-point order: every upper-case ASCII letter before every lower-case one, composed
    // and decomposed accents alike, equal names keeping their order.
    void familyOrder() {
        // "É" is U+00C9, above every ASCII letter, so both accented names follow "alpha". Compared
        // as typed, the decomposed one would start with a plain E and land between "Beta" and
        // "Zeta". Once composed, the two differ only in the last letter, a before e. The result
        // keeps each name's original spelling.
        QCOMPARE(SettingsFormats::sortedFamilies({QStringLiteral("alpha"), QStringLiteral("Zeta"),
                                                  QStringLiteral("\u00c9cole"), QStringLiteral("Beta"),
                                                  QStringLiteral("E\u0301cola")}),
                 (QStringList{QStringLiteral("Beta"), QStringLiteral("Zeta"), QStringLiteral("alpha"),
                              QStringLiteral("E\u0301cola"), QStringLiteral("\u00c9cole")}));
    }

    // Over the installed DejaVu fonts: the monospaced family stays, proportional ones and names
    // starting with "." go.
    void familyFilter() {
        const QStringList families = QFontDatabase::families();
        if (!families.contains(QStringLiteral("DejaVu Sans Mono")) || !families.contains(QStringLiteral("DejaVu Sans")))
            QSKIP("the DejaVu fonts are not installed");
        // The last name would pass as monospaced by its wording, so it tests the rule about the
        // leading dot.
        const QStringList kept =
            SettingsFormats::fixedPitchFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Sans Mono"),
                                                 QStringLiteral("DejaVu Sans"), QStringLiteral(".DejaVu Sans Mono")});
        QCOMPARE(kept, QStringList{QStringLiteral("DejaVu Sans Mono")});
        const QStringList installed = SettingsFormats::monospaceFamilies();
        QVERIFY(installed.contains(QStringLiteral("DejaVu Sans Mono")));
        QVERIFY(!installed.contains(QStringLiteral("DejaVu Sans")));
        // Sorting the list again must change nothing, which shows that it already comes in family
        // order.
        QCOMPARE(SettingsFormats::sortedFamilies(installed), installed);
        QVERIFY(!SettingsFormats::systemMonospaceFamily().isEmpty());
    }

    // ceil((ascent + descent + leading) × spacing), with Qt's positive descent.
    void lineHeight_data() {
        QTest::addColumn<double>("spacing");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("1.4") << 1.4;
    }
    void lineHeight() {
        QFETCH(double, spacing);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPointSizeF(13);
        const QFontMetricsF metrics(font);
        // Taken at 13 points and kept as a plain number, so it doesn't follow the font when its
        // size changes below.
        const double natural = metrics.ascent() + metrics.descent() + metrics.leading();
        QCOMPARE(SettingsFormats::lineHeight(font, spacing), int(std::ceil(natural * spacing)));
        // These two bounds state the rounding without repeating the formula: the line is never
        // shorter than the text needs, and less than one pixel taller.
        QVERIFY(SettingsFormats::lineHeight(font, spacing) >= natural * spacing);
        QVERIFY(SettingsFormats::lineHeight(font, spacing) < natural * spacing + 1);
        font.setPointSizeF(20);
        // At 20 points the line must be taller than the 13-point one, which proves that the height
        // comes from the font passed in and not from a fixed size.
        QVERIFY(SettingsFormats::lineHeight(font, spacing) > int(std::ceil(natural * spacing)));
    }

    // Only the backticks go; the words, the comma and the slash stay as they are.
    void plainHints() {
        QCOMPARE(SettingsFormats::plainHint(QStringLiteral("run `claude`, then `/login`")),
                 QStringLiteral("run claude, then /login"));
    }
};

ORMIVA_TEST_MAIN(SettingsFormatsTest)

#include "settings_formats_test.moc"
