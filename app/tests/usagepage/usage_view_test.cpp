#include <QAbstractItemModelTester>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "lanes/LaneStore.h"
#include "support/ChatTestSupport.h"
#include "support/ManualClock.h"
#include "support/PoolGate.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "usagepage/UsagePage.h"
#include "usagepage/UsageScene.h"
#include "usagepage/UsageStore.h"

using usagescene::at;
using usagescene::noon;
using usagestore::Row;

// The usage page as a user sees it, over the real core and its SQLite store with usage rows of
// chosen days and engines: the cards, the turns per day and the engines' table in both
// appearances; the period picked with the mouse; the loading state before the first answer; a
// failed query said in words over the old figures, with the core's text behind "Show details".
class UsageViewTest : public QObject {
    Q_OBJECT

    CoreChatFixture core_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;
    ManualClock clock_{noon};
    std::unique_ptr<UsagePage> page_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    std::unique_ptr<QmlScene> scene_;

    QString dataDir() const { return core_.dataDir.path(); }
    QQuickWindow* window() const { return scene_->window.get(); }
    QQuickItem* shown(const QString& name, QQuickItem* root = nullptr) const {
        return QmlScene::shownItem(root ? root : window()->contentItem(), name);
    }
    QString text(const QString& name, QQuickItem* root = nullptr) const {
        QQuickItem* item = shown(name, root);
        return item ? item->property("text").toString() : QStringLiteral("(not shown)");
    }
    QString card(const QString& title, const char* part = "statValue") const {
        return text(QLatin1String(part), shown(QStringLiteral("stat-") + title));
    }
    bool settle() const { return QQuickTest::qWaitForPolish(window(), 30000); }
    // Replaces the store's usage rows, then shows the page.
    bool show(const QList<Row>& rows) {
        if (!usagestore::run(dataDir(), QStringLiteral("DELETE FROM usage")) || !usagestore::insert(dataDir(), rows))
            return false;
        return open();
    }
    // Shows the page over the store as it is, once the first answer is in.
    bool open() {
        scene_ = std::make_unique<QmlScene>();
        page_ = std::make_unique<UsagePage>(clock_);
        page_->setClient(core_.client.get());
        tester_ = std::make_unique<QAbstractItemModelTester>(page_->byEngine(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy loaded(page_.get(), &UsagePage::loaded);
        if (!scene_->load(usagescene::source, {{QStringLiteral("page"), QVariant::fromValue(page_.get())}})) {
            qWarning("%s", qPrintable(scene_->error));
            return false;
        }
        // The view asks for the rows as it appears.
        return (!loaded.isEmpty() || loaded.wait(30000)) && settle();
    }
    void click(const QString& name) {
        QVERIFY(settle());
        QQuickItem* target = shown(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    // Every shown row of the engines' table, top to bottom, as its cells read.
    QStringList engineRows() const {
        QList<QQuickItem*> found;
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (child->objectName().startsWith(QLatin1String("engineRow-")) && child->isVisible())
                    found.append(child);
                collect(child);
            }
        };
        collect(window()->contentItem());
        std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList rows;
        for (QQuickItem* row : found)
            rows.append(text(QStringLiteral("engineName"), row) + QLatin1Char(' ') +
                        text(QStringLiteral("turns"), row) + QLatin1Char(' ') + text(QStringLiteral("time"), row) +
                        QLatin1Char(' ') + text(QStringLiteral("input"), row) + QLatin1Char(' ') +
                        text(QStringLiteral("output"), row));
        return rows;
    }
    // How opaque an item is drawn: its own opacity times that of every item around it.
    double drawnOpacity(const QString& name) const {
        double opacity = 1;
        for (QQuickItem* item = shown(name); item; item = item->parentItem()) opacity *= item->opacity();
        return opacity;
    }
    int barSets() const {
        QQuickItem* chart = shown(QStringLiteral("dayChart"));
        return chart ? chart->property("barSets").toInt() : -1;
    }
private slots:
    void initTestCase() {
        QVERIFY(core_.open());
        settings_ = std::make_unique<AppSettings>(core_.home.filePath(QStringLiteral("data")));
        settings_->setAppearance(QStringLiteral("dark"));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }
    void cleanup() {
        scene_.reset();
        tester_.reset();
        page_.reset();
    }
    void cleanupTestCase() { core_.close(); }

    // No turns in the period: zeros, the empty chart and the empty table.
    void anEmptyPeriod() {
        QVERIFY(show({{at(9, 10), QStringLiteral("claude"), 5000, 500, 60}}));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("0"));
        QCOMPARE(card(QStringLiteral("Turns"), "statDetail"), QStringLiteral("in 7 days"));
        QCOMPARE(card(QStringLiteral("Agent time")), QStringLiteral("0s"));
        QCOMPARE(card(QStringLiteral("Tokens in")), QStringLiteral("0"));
        QCOMPARE(card(QStringLiteral("Tokens out")), QStringLiteral("0"));
        QCOMPARE(card(QStringLiteral("≈ API value")), QStringLiteral("$0"));
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("Nothing yet")));
        QVERIFY(!shown(QStringLiteral("dayChart")));
        QCOMPARE(text(QStringLiteral("tableEmpty")), QStringLiteral("No turns in this range"));
        QVERIFY(engineRows().isEmpty());
        // The sections that lead back to the work are empty too: no sessions, the routines' and the
        // tools' empty views, and no tool cards, chart or busiest turns.
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("No sessions in this range")));
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("No routine runs in this period")));
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("No tool calls in this period")));
        QVERIFY(!shown(QStringLiteral("stat-Tool calls")));
        QVERIFY(!shown(QStringLiteral("toolChart")));
        QVERIFY(!shown(QStringLiteral("busiestTurns")));
        QVERIFY(!shown(QStringLiteral("usageError")));
        QVERIFY(QmlScene::showsText(
            window()->contentItem(),
            QStringLiteral(
                "Completed turns from every chat. Terminal sessions are not counted. Stored on this computer only")));
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("empty"));
    }

    // One engine: its bars and its one table row.
    void oneEngine() {
        QVERIFY(show({{at(2, 9), QStringLiteral("claude"), 2000000, 100000, 600},
                      {at(2, 15), QStringLiteral("claude"), 0, 0, 3000},
                      {at(0, 8), QStringLiteral("claude"), 0, 0, 125}}));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("3"));
        QCOMPARE(card(QStringLiteral("Agent time")), QStringLiteral("1h 2m"));
        QCOMPARE(card(QStringLiteral("Tokens in")), QStringLiteral("2.00M"));
        QCOMPARE(card(QStringLiteral("Tokens out")), QStringLiteral("100.0k"));
        QCOMPARE(card(QStringLiteral("≈ API value")), QStringLiteral("$7.50"));
        QVERIFY(shown(QStringLiteral("dayChart")));
        QVERIFY(!shown(QStringLiteral("chartEmpty")));
        QCOMPARE(barSets(), 1);
        QCOMPARE(engineRows(), QStringList{QStringLiteral("Claude Code 3 1h 2m 2.00M 100.0k")});
        // The five cards stand in one row of one height, the one whose line wraps among them.
        QQuickItem* first = shown(QStringLiteral("stat-Turns"));
        for (const char* title : {"Agent time", "Tokens in", "Tokens out", "≈ API value"}) {
            QQuickItem* other = shown(QStringLiteral("stat-") + QString::fromUtf8(title));
            QCOMPARE(other->mapToScene(QPointF()).y(), first->mapToScene(QPointF()).y());
            QCOMPARE(other->height(), first->height());
        }
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("one-engine"));
    }

    // Two engines on one day: one bar of two segments, the engines by their turns.
    void twoEnginesOnOneDay() {
        QVERIFY(show({{at(1, 9), QStringLiteral("codex"), 8000000, 0, 40},
                      {at(1, 10), QStringLiteral("claude"), 1000, 2000, 20},
                      {at(1, 11), QStringLiteral("codex"), 1000, 0, 40}}));
        QCOMPARE(barSets(), 2);
        QCOMPARE(engineRows(),
                 (QStringList{QStringLiteral("Codex 2 1m 8.00M 0"), QStringLiteral("Claude Code 1 20s 1.0k 2.0k")}));
        QCOMPARE(card(QStringLiteral("≈ API value")), QStringLiteral("$10"));
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("two-engines"));
    }

    // Thirty days, chosen with the mouse: the rows of the longer period load, and the period's
    // words change with it.
    void thirtyDaysChosenWithTheMouse() {
        QList<Row> rows;
        for (int day = 0; day < 30; ++day) {
            rows.append({at(day, 10), QStringLiteral("claude"), 40000, 4000, 300});
            if (day % 3 == 0) rows.append({at(day, 11), QStringLiteral("gemini"), 20000, 1000, 100});
            if (day % 4 == 0) rows.append({at(day, 12), QStringLiteral("opencode"), 10000, 1000, 50});
        }
        QVERIFY(show(rows));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("12"));
        click(QStringLiteral("segment-30"));
        QCOMPARE(page_->range(), QStringLiteral("30"));
        QTRY_COMPARE(card(QStringLiteral("Turns"), "statDetail"), QStringLiteral("in 30 days"));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("48"));
        QCOMPARE(barSets(), 3);
        QCOMPARE(engineRows(), (QStringList{QStringLiteral("Claude Code 30 2h 30m 1.20M 120.0k"),
                                            QStringLiteral("Gemini CLI 10 16m 200.0k 10.0k"),
                                            QStringLiteral("OpenCode 8 6m 80.0k 8.0k")}));
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("thirty-days"));

        click(QStringLiteral("segment-1"));
        QTRY_COMPARE(card(QStringLiteral("Turns"), "statDetail"), QStringLiteral("today"));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("3"));
    }

    // Until the first answer arrives the page says it is loading and shows no figures, not an
    // empty period; the answer over 60,000 turns then fills it. The page is given its core only
    // after it is on screen, so the first answer is surely still to come when it is drawn.
    void loadingUntilTheFirstAnswer() {
        QVERIFY(usagestore::run(dataDir(), QStringLiteral("DELETE FROM usage")));
        QVERIFY(usagestore::run(
            dataDir(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59999) "
                                      "INSERT INTO usage (ts, persist_key, engine, workspace, input_tokens, "
                                      "output_tokens, seconds, tool_calls, tool_failures) "
                                      "SELECT %1 - i * 8, 'gone', 'claude', '/work/site', 10, 1, 1, 0, 0 FROM n")
                           .arg(at(0, 11, 59))));
        scene_ = std::make_unique<QmlScene>();
        page_ = std::make_unique<UsagePage>(clock_);
        QVERIFY(scene_->load(usagescene::source, {{QStringLiteral("page"), QVariant::fromValue(page_.get())}}));
        QVERIFY(settle());
        QVERIFY(shown(QStringLiteral("usageLoading")));
        for (const char* empty : {"0", "$0", "Nothing yet", "No turns in this range", "No sessions in this range"})
            QVERIFY2(!QmlScene::showsText(window()->contentItem(), QString::fromUtf8(empty)), empty);
        for (const char* section : {"stat-Turns", "dayChart", "byEngine", "routines", "tools"})
            QVERIFY2(!shown(QString::fromLatin1(section)), section);
        QVERIFY(!shown(QStringLiteral("usageError")));
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("loading"));

        QSignalSpy loaded(page_.get(), &UsagePage::loaded);
        page_->setClient(core_.client.get());
        page_->load();
        QVERIFY(loaded.wait(60000));
        QVERIFY(settle());
        QVERIFY(!shown(QStringLiteral("usageLoading")));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("60000"));
        QVERIFY(shown(QStringLiteral("dayChart")));
    }

    // While the figures of a newly chosen period are computed, the page says so and dims the
    // figures of the last one, which still name their own period; the answer replaces them.
    void loadingWhileAnotherPeriodIsComputed() {
        QVERIFY(show({{at(0, 9), QStringLiteral("claude"), 1000, 100, 30},
                      {at(20, 9), QStringLiteral("codex"), 2000, 200, 60}}));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("1"));
        QVERIFY(!shown(QStringLiteral("usageLoading")));
        QCOMPARE(drawnOpacity(QStringLiteral("stat-Turns")), 1.0);

        // The answer stays pending while the page's worker is held.
        PoolGate gate(UsagePage::worker());
        QSignalSpy loaded(page_.get(), &UsagePage::loaded);
        click(QStringLiteral("segment-30"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("usageLoading")), 30000);
        QVERIFY(settle());
        QVERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("Loading usage\u2026")));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("1"));
        QCOMPARE(card(QStringLiteral("Turns"), "statDetail"), QStringLiteral("in 7 days"));
        QVERIFY(drawnOpacity(QStringLiteral("stat-Turns")) < 1.0);
        QVERIFY(drawnOpacity(QStringLiteral("dayChart")) < 1.0);
        QVERIFY(drawnOpacity(QStringLiteral("byEngine")) < 1.0);
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("computing-another-period"));
        QVERIFY(loaded.isEmpty());

        gate.release();
        QVERIFY(loaded.wait(60000));
        QVERIFY(settle());
        QVERIFY(!shown(QStringLiteral("usageLoading")));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("2"));
        QCOMPARE(card(QStringLiteral("Turns"), "statDetail"), QStringLiteral("in 30 days"));
        QCOMPARE(drawnOpacity(QStringLiteral("stat-Turns")), 1.0);
    }

    // A first load that fails says so in a sentence, with the core's text behind "Show details",
    // and shows no figures: no zeros of an empty period under the error.
    void aFailedFirstLoadIsSaidInWords() {
        QVERIFY(usagestore::renameTable(dataDir(), "usage", "usage_away"));
        const bool shownPage = open();
        QVERIFY(usagestore::renameTable(dataDir(), "usage_away", "usage"));
        QVERIFY(shownPage);
        QVERIFY(!shown(QStringLiteral("usageLoading")));
        QCOMPARE(text(QStringLiteral("usageError")), QStringLiteral("Could not load usage"));
        for (const char* empty : {"0", "$0", "Nothing yet", "No turns in this range", "No sessions in this range"})
            QVERIFY2(!QmlScene::showsText(window()->contentItem(), QString::fromUtf8(empty)), empty);
        for (const char* section : {"stat-Turns", "dayChart", "byEngine", "routines", "tools"})
            QVERIFY2(!shown(QString::fromLatin1(section)), section);
        QVERIFY(!shown(QStringLiteral("usageErrorDetails")));
        click(QStringLiteral("usageErrorToggle"));
        QTRY_VERIFY(shown(QStringLiteral("usageErrorDetails")));
        QVERIFY2(text(QStringLiteral("usageErrorDetails")).contains(QStringLiteral("no such table: usage")),
                 qPrintable(text(QStringLiteral("usageErrorDetails"))));
        QCOMPARE(text(QStringLiteral("usageErrorToggle")), QStringLiteral("Hide details"));
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("failed-first-load"));
    }

    // A query that fails leaves the figures of the last good load and says so under the header, in
    // words; the core's own text waits behind "Show details".
    void aFailedQueryIsShownOverTheOldFigures() {
        QVERIFY(show({{at(0, 9), QStringLiteral("claude"), 1000, 100, 30}}));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("1"));
        QVERIFY(usagestore::renameTable(dataDir(), "usage", "usage_away"));
        click(QStringLiteral("segment-30"));
        QTRY_VERIFY(shown(QStringLiteral("usageError")));
        QCOMPARE(text(QStringLiteral("usageError")),
                 QStringLiteral("Could not update usage. The figures are from the last load"));
        QVERIFY(!shown(QStringLiteral("usageErrorDetails")));
        QVERIFY(!QmlScene::showsText(window()->contentItem(), page_->error()));
        click(QStringLiteral("usageErrorToggle"));
        QTRY_VERIFY(shown(QStringLiteral("usageErrorDetails")));
        QCOMPARE(text(QStringLiteral("usageErrorDetails")), page_->error());
        QVERIFY2(page_->error().contains(QStringLiteral("no such table: usage")), qPrintable(page_->error()));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("1"));
        QCOMPARE(engineRows(), QStringList{QStringLiteral("Claude Code 1 30s 1.0k 100")});
        qInfo() << usagescene::screenshots(window(), *settings_, QStringLiteral("failed-query"));

        QVERIFY(usagestore::renameTable(dataDir(), "usage_away", "usage"));
        click(QStringLiteral("segment-7"));
        QTRY_VERIFY(!shown(QStringLiteral("usageError")));
        QCOMPARE(card(QStringLiteral("Turns")), QStringLiteral("1"));
    }
};

ORMIVA_TEST_MAIN(UsageViewTest)
#include "usage_view_test.moc"
