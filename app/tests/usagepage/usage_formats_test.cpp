/*
 * Checks the texts and sums behind the usage page on fixed rows and times, with no window and no
 * store. The set-up switches the process to a German number locale and the Berlin time zone, and
 * it has to come first: Qt Test calls the _data functions after initTestCase, and formats_data
 * already calls the code under test while it builds its rows. Small helpers make usage rows and
 * Berlin times. The later tests feed those rows to a UsageSummary and compare its value, totals,
 * buckets, engine order and day chart with literal results.
 */
#include <QTimeZone>
#include <QtTest>
#include <clocale>
#include <cstdio>
#include <ctime>

#include "support/TestRegistry.h"
#include "usagepage/UsageFormats.h"
#include "usagepage/UsageSummary.h"

namespace {

// Token counts and seconds default to zero, for tests that look at turns and dates alone. The
// persist key is not set here, so these rows name no chat.
UsageRow row(std::int64_t ts, const QString& engine, std::uint64_t input = 0, std::uint64_t output = 0,
             std::uint64_t seconds = 0) {
    UsageRow made;
    made.ts = ts;
    made.engine = engine;
    made.workspace = QStringLiteral("/work/site");
    made.inputTokens = input;
    made.outputTokens = output;
    made.seconds = seconds;
    return made;
}

// A local time in Berlin as seconds since 1970.
std::int64_t berlin(int year, int month, int day, int hour, int minute) {
    // The zone is named here rather than taken from the process, so these seconds do not depend on
    // TZ. March 28 is still at UTC+1 and March 30 at UTC+2.
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
}

// Writes a bucket as its id, turns and seconds. The id joins the start of the local day in Unix
// seconds, written with ".0", and the engine, as in "1774652400.0-claude".
QStringList bucketLines(const UsageSummary& summary) {
    QStringList lines;
    for (const UsageSummary::DayBucket& bucket : summary.buckets())
        lines.append(bucket.id() + QLatin1Char(' ') + QString::number(bucket.turns) + QLatin1Char(' ') +
                     QString::number(bucket.seconds));
    return lines;
}

}  // namespace

// The usage page's figures and periods, written under a locale whose decimal point is a comma
// and counted in a time zone that changes its clocks, as a German user's machine does.
class UsageFormatsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // What the application object does with LC_NUMERIC=de_DE.UTF-8 in the environment.
        QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), "the de_DE.UTF-8 locale is missing: run scripts/setup.sh");
        // Proves that the locale took effect in printf-style formatting. Without it, the expected
        // texts with a decimal point could pass although nothing had changed.
        char written[16];
        std::snprintf(written, sizeof written, "%.1f", 1.5);
        QCOMPARE(QByteArray(written), QByteArray("1,5"));
        // tzset makes the C library take up the new TZ, so local days are Berlin days in the tests
        // that follow.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    void cleanupTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    // The texts are made here, one call per data row, so formats() has two finished strings to
    // compare. The expected ones keep a decimal point, where printf would write a comma under this
    // locale.
    void formats_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");
        const auto add = [](const char* name, const QString& written, const char* expected) {
            QTest::newRow(name) << written << QString::fromUtf8(expected);
        };
        // Durations are cut, not rounded: 3599 s stays at 59m. From an hour on, minutes are kept
        // and seconds dropped, so 3725 = 3600 + 2 * 60 + 5 gives "1h 2m".
        add("59 s", UsageFormats::duration(59), "59s");
        add("60 s", UsageFormats::duration(60), "1m");
        add("3599 s", UsageFormats::duration(3599), "59m");
        add("3600 s", UsageFormats::duration(3600), "1h 0m");
        add("3725 s", UsageFormats::duration(3725), "1h 2m");
        // The unit follows from the count before rounding. So 999999 is still written in
        // thousands, where 999.999 rounds to "1000.0k", and millions begin at 1000000 with two
        // decimals.
        add("0 tokens", UsageFormats::compact(0), "0");
        add("999 tokens", UsageFormats::compact(999), "999");
        add("1000 tokens", UsageFormats::compact(1000), "1.0k");
        add("999999 tokens", UsageFormats::compact(999999), "1000.0k");
        add("1000000 tokens", UsageFormats::compact(1000000), "1.00M");
        add("1234567 tokens", UsageFormats::compact(1234567), "1.23M");
        const QDateTime now = QDateTime::fromSecsSinceEpoch(berlin(2026, 3, 30, 12, 0));
        // Ages are cut to whole minutes, hours or days: 86399 s is one second short of a day and
        // gives 23h. A time after now, as from a clock set back, reads "just now" and not a
        // negative age.
        add("59 s ago", UsageFormats::ago(now.addSecs(-59), now), "just now");
        add("60 s ago", UsageFormats::ago(now.addSecs(-60), now), "1m ago");
        add("3599 s ago", UsageFormats::ago(now.addSecs(-3599), now), "59m ago");
        add("3600 s ago", UsageFormats::ago(now.addSecs(-3600), now), "1h ago");
        add("86399 s ago", UsageFormats::ago(now.addSecs(-86399), now), "23h ago");
        add("86400 s ago", UsageFormats::ago(now.addSecs(-86400), now), "1d ago");
        add("in the future", UsageFormats::ago(now.addSecs(7200), now), "just now");
        // Cents are written below ten dollars and whole dollars from ten on, chosen before
        // rounding: 9.999 still gets two decimals and becomes "$10.00", while 1234.56 becomes
        // "$1235".
        add("below a cent", UsageFormats::apiValue(0.004), "$0");
        add("a cent", UsageFormats::apiValue(0.01), "$0.01");
        add("rounds up to ten", UsageFormats::apiValue(9.999), "$10.00");
        add("ten and more", UsageFormats::apiValue(1234.56), "$1235");
        // A period is stored as text. Text that is no number, or empty, falls back to seven days.
        add("one day", UsageFormats::periodLabel(UsageFormats::days(QStringLiteral("1"))), "today");
        add("seven days", UsageFormats::periodLabel(UsageFormats::days(QStringLiteral("7"))), "in 7 days");
        add("thirty days", UsageFormats::periodLabel(UsageFormats::days(QStringLiteral("30"))), "in 30 days");
        add("unreadable period", UsageFormats::periodLabel(UsageFormats::days(QStringLiteral("week"))), "in 7 days");
        add("empty period", UsageFormats::periodLabel(UsageFormats::days(QString())), "in 7 days");
    }
    void formats() {
        QFETCH(QString, written);
        QFETCH(QString, expected);
        QCOMPARE(written, expected);
    }

    // The list-price value of the rows, as the card writes it.
    void apiValue_data() {
        QTest::addColumn<QList<UsageRow>>("rows");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no rows") << QList<UsageRow>{} << "$0";
        QTest::newRow("Claude") << QList<UsageRow>{row(0, QStringLiteral("claude"), 2000000, 100000)} << "$7.50";
        // Ten itself already takes the form without cents, in contrast to 9.999 above.
        QTest::newRow("Codex, exactly ten") << QList<UsageRow>{row(0, QStringLiteral("codex"), 8000000)} << "$10";
        // Values of different engines are added up. The Claude row has no tokens and adds nothing.
        QTest::newRow("Gemini and Claude")
            << QList<UsageRow>{row(0, QStringLiteral("gemini"), 1000000, 1000000), row(1, QStringLiteral("claude"))}
            << "$11";
        // Engine names are matched with their case: "Claude" is not "claude" and has no price.
        QTest::newRow("engines without a list price")
            << QList<UsageRow>{row(0, QStringLiteral("cursor-agent"), 9000000, 9000000),
                               row(1, QStringLiteral("opencode"), 9000000, 9000000),
                               row(2, QStringLiteral("Claude"), 9000000, 9000000)}
            << "$0";
    }
    void apiValue() {
        QFETCH(QList<UsageRow>, rows);
        QFETCH(QString, expected);
        QCOMPARE(UsageFormats::apiValue(UsageSummary(rows).apiValue()), expected);
    }

    // The period starts at the start of today less whole days of seconds, so after the March
    // change to summer time it reaches an hour into the day before its first whole day.
    void since_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<std::int64_t>("expected");
        // The start is midnight today less (days - 1) * 86400 seconds: 1774821600 - 6 * 86400 =
        // 1774303200 for seven days. March 29 had 23 hours, hence 23:00 and not midnight.
        QTest::newRow("today") << 1 << std::int64_t(1774821600);  // 2026-03-30 00:00 CEST
        QTest::newRow("7 days") << 7 << std::int64_t(1774303200);  // 2026-03-23 23:00 CET
        QTest::newRow("30 days") << 30 << std::int64_t(1772316000);  // 2026-02-28 23:00 CET
    }
    void since() {
        QFETCH(int, days);
        QFETCH(std::int64_t, expected);
        // The start must not move with the time of day, so half past midnight, noon and late
        // evening give one result.
        for (const int hour : {0, 12, 23})
            QCOMPARE(UsageFormats::since(days, QDateTime::fromSecsSinceEpoch(berlin(2026, 3, 30, hour, 30))), expected);
    }

    // Totals, buckets and the engines' order from one set of rows: a minute before and after
    // midnight fall on two days; equal counts are ordered by engine.
    void summary() {
        const QList<UsageRow> rows = {
            row(berlin(2026, 3, 28, 23, 59), QStringLiteral("claude"), 1000, 200, 30),
            row(berlin(2026, 3, 29, 0, 1), QStringLiteral("claude"), 1000, 200, 60),
            row(berlin(2026, 3, 29, 9, 0), QStringLiteral("codex"), 500, 50, 5),
            row(berlin(2026, 3, 29, 10, 0), QStringLiteral("codex"), 500, 50, 5),
            row(berlin(2026, 3, 29, 11, 0), QStringLiteral("shell"), 0, 0, 1),
            row(berlin(2026, 3, 29, 12, 0), QStringLiteral("gemini"), 0, 0, 1),
        };
        const UsageSummary summary(rows);
        // In order: turns, seconds, input and output tokens. The seconds are 30 + 60 + 5 + 5 + 1 +
        // 1 = 102.
        QCOMPARE(summary.totals(), (UsageSummary::Totals{6, 102, 3000, 500}));
        // 2026-03-28 00:00 CET and 2026-03-29 00:00 CET.
        QCOMPARE(bucketLines(summary),
                 (QStringList{"1774652400.0-claude 1 30", "1774738800.0-claude 1 60", "1774738800.0-codex 2 10",
                              "1774738800.0-gemini 1 1", "1774738800.0-shell 1 1"}));
        QStringList engines;
        for (const UsageSummary::EngineUsage& usage : summary.byEngine())
            engines.append(usage.engine + QLatin1Char(' ') + QString::number(usage.totals.turns));
        QCOMPARE(engines, (QStringList{"claude 2", "codex 2", "gemini 1", "shell 1"}));
        // The same rows in reverse must give the same list, so ties cannot be left to the order of
        // the rows.
        QCOMPARE(UsageSummary(QList<UsageRow>(rows.rbegin(), rows.rend())).byEngine(), summary.byEngine());
    }

    // The chart's days, labels and stacks: a day per label up to ten days, every fifth for
    // thirty; engines by display name; rows before the period's first day left out.
    void dayChart() {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(berlin(2026, 3, 30, 12, 0));
        const UsageSummary summary({
            row(berlin(2026, 3, 23, 23, 30), QStringLiteral("claude")),
            row(berlin(2026, 3, 29, 0, 1), QStringLiteral("claude")),
            row(berlin(2026, 3, 29, 9, 0), QStringLiteral("codex")),
            row(berlin(2026, 3, 30, 9, 0), QStringLiteral("my-agent")),
            row(berlin(2026, 3, 30, 10, 0), QStringLiteral("codex")),
        });
        // The row of March 23, 23:30 lies after the period's start at 23:00 and therefore counts.
        const UsageSummary::DayChart week = summary.dayChart(7, now);
        // The hour of March 23 that the period takes in is a day of its own.
        QCOMPARE(week.labels,
                 (QStringList{"Mar 23", "Mar 24", "Mar 25", "Mar 26", "Mar 27", "Mar 28", "Mar 29", "Mar 30"}));
        QCOMPARE(week.series.size(), 3);
        QCOMPARE(week.series[0].name, QStringLiteral("Claude Code"));
        QCOMPARE(week.series[0].turns, (QList<int>{1, 0, 0, 0, 0, 0, 1, 0}));
        QCOMPARE(week.series[1].name, QStringLiteral("Codex"));
        QCOMPARE(week.series[1].turns, (QList<int>{0, 0, 0, 0, 0, 0, 1, 1}));
        QCOMPARE(week.series[2].name, QStringLiteral("my-agent"));
        // This is the height of the tallest stack, not of one engine: no engine has more than one
        // turn a day, but March 29 and March 30 each have two in all.
        QCOMPARE(week.maxTurns, 2);

        const UsageSummary::DayChart today = summary.dayChart(1, now);
        QCOMPARE(today.labels, QStringList{"Mar 30"});
        QCOMPARE(today.series[0].name, QStringLiteral("Codex"));
        QCOMPARE(today.series[0].turns, QList<int>{1});
        // Claude has no turn on March 30, so it gets no series at all rather than one of zeros.
        QCOMPARE(today.series.size(), 2);

        const UsageSummary::DayChart month = summary.dayChart(30, now);
        // Thirty days less the lost hour start on February 28 at 23:00, which makes 31 days with
        // March 1 to 30.
        QCOMPARE(month.days.size(), 31);
        QCOMPARE(month.days.first(), QDate(2026, 2, 28));
        QStringList shown;
        for (const QString& label : month.labels)
            if (!label.isEmpty()) shown.append(label);
        QCOMPARE(shown, (QStringList{"Feb 28", "Mar 5", "Mar 10", "Mar 15", "Mar 20", "Mar 25", "Mar 30"}));
    }
};

ORMIVA_TEST_GUILESS_MAIN(UsageFormatsTest)
#include "usage_formats_test.moc"
