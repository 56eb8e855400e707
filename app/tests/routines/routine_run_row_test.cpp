/*
 * Renders the card of a routine run in a QML window and compares what it shows with tables of
 * expected texts. The run() helper builds a record, RoutineRunLines turns it and the caller's
 * flags into a map, and QmlScene loads the inline QML with that map as the window's `lines`. The
 * checks then find items by objectName and read their properties, while clicks are counted in
 * integer properties of the window. The expected times are written in UTC, so the time zone has to
 * be set before a text is formatted.
 */
#include <QtTest>

#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "routines/RoutineRunLines.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

namespace {

// `lines` is a required property, so it has to be passed when the scene is loaded; the window
// cannot be created without it. The three counters turn the card's signals into numbers that C++
// can read back after a click.
const QByteArray kRow = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 560
    height: 260
    color: Theme.surface0
    required property var lines
    property bool selected: false
    property int opened: 0
    property int retried: 0
    property int marked: 0

    RoutineRunRow {
        objectName: "row"
        x: 12
        y: 12
        width: window.width - 24
        lines: window.lines
        selected: window.selected
        onOpen: window.opened += 1
        onRetry: window.retried += 1
        onMarkRead: window.marked += 1
    }
}
)qml";

// The due time the runs share. A started run begins one hour later, so the expected texts tell the
// two times apart: a started run shows 10:00, one that never started shows 09:00.
const QDateTime scheduled(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC);

// Builds a record whose times follow from the outcome and `started`, so a row states only what it
// is about. Without a start there is no finish either.
RoutineRun run(RoutineRunOutcome outcome, bool started, std::optional<QString> lane, std::optional<QString> error,
               bool caughtUp = false) {
    RoutineRun made;
    made.id = QStringLiteral("run-1");
    made.routineId = QStringLiteral("R1");
    made.scheduledAt = scheduled.toSecsSinceEpoch();
    if (started) {
        made.startedAt = scheduled.toSecsSinceEpoch() + 3600;
        // A run still open has no finish, which the card shows as "In progress". Otherwise the
        // finish is 65 seconds after the start, expected as "1m 5s".
        if (outcome != RoutineRunOutcome::running && outcome != RoutineRunOutcome::caughtUp)
            made.finishedAt = *made.startedAt + 65;
    }
    made.laneId = std::move(lane);
    made.outcome = outcome;
    made.error = std::move(error);
    made.turnCount = 2;
    made.tokens = 1234;
    made.caughtUp = caughtUp;
    return made;
}

}  // namespace

// The card of one routine run, drawn for a table of runs and callers' inputs: the lines, which
// buttons show, whether they are enabled, their tooltips, the failure block and the fill.
class RoutineRunRowTest : public QObject {
    Q_OBJECT

    TreeFixture data_;
    // The theme gets a plain pointer to the settings, so the settings are declared first: members
    // are destroyed in reverse order and the theme goes before them.
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<Theme> theme_;

private slots:
    // Runs once before the tests. tzset() makes the C library take up the changed TZ, and the
    // fixed appearance keeps the reference colours from following the desktop's setting.
    void initTestCase() {
        qputenv("TZ", "UTC");
        tzset();
        settings_ = std::make_unique<AppSettings>(data_.root());
        settings_->setAppearance(QStringLiteral("dark"));
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }

    // The flags up to `selected` are inputs, and the four strings are what the card must show for
    // them. A flag alone does not make a button appear: the run also has to call for it, which
    // several rows check.
    void theCardShowsTheRun_data() {
        QTest::addColumn<RoutineRun>("run");
        QTest::addColumn<bool>("showCatchUpTitle");
        QTest::addColumn<bool>("canOpen");
        QTest::addColumn<bool>("canRetry");
        QTest::addColumn<bool>("markRead");
        QTest::addColumn<bool>("selected");
        // Shown texts: the title ("" when hidden), the facts line's texts joined by " | ".
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("facts");
        // Shown buttons as "title:on|off:tooltip", joined by " | ".
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("failure");

        // One record serves two rows, so only the caller's flags differ. With the title shown, the
        // missed slot is named there; without it, a "Caught up" mark joins the facts.
        const RoutineRun caughtUp = run(RoutineRunOutcome::completed, true, QStringLiteral("L1"), std::nullopt, true);
        QTest::newRow("caught up, in the inbox") << caughtUp << true << true << true << true << false
                                                 << "Caught up: missed Morning report at Tue 4 Mar, 09:00"
                                                 << "Tue 4 Mar, 10:00 | Completed | 1m 5s | 2 turns \u00b7 1234 tokens"
                                                 << "Open chat:on:Open this run's chat | Mark read:on:" << "";
        QTest::newRow("caught up, in the history")
            << caughtUp << false << true << true << false << false << ""
            << "Tue 4 Mar, 10:00 | Completed | Caught up | 1m 5s | 2 turns \u00b7 1234 tokens"
            << "Open chat:on:Open this run's chat" << "";
        // "Caught up" is expected twice here: once as the outcome of the open run and once as the
        // mark that comes from the `caughtUp` field.
        QTest::newRow("caught up, still running")
            << run(RoutineRunOutcome::caughtUp, true, QStringLiteral("L1"), std::nullopt, true) << false << true << true
            << false << false << ""
            << "Tue 4 Mar, 10:00 | Caught up | Caught up | In progress | 2 turns \u00b7 1234 tokens"
            << "Open chat:on:Open this run's chat" << "";
        // With no lane there is no chat button at all, and with no start the time falls back to
        // the scheduled one.
        QTest::newRow("never started") << run(RoutineRunOutcome::failed, false, std::nullopt,
                                              QStringLiteral("Agent was removed"))
                                       << false << false << true << false << false << ""
                                       << "Tue 4 Mar, 09:00 | Failed | In progress | 2 turns \u00b7 1234 tokens"
                                       << "Retry:on:Start a new run now" << "Agent was removed";
        // The run has a chat and has failed, so both buttons show. The false flags disable them
        // and change their tooltips instead of hiding them.
        QTest::newRow("failed, chat closed, agents paused")
            << run(RoutineRunOutcome::failed, true, QStringLiteral("L1"), QStringLiteral("Engine exited (1): boom"))
            << false << false << false << false << false << ""
            << "Tue 4 Mar, 10:00 | Failed | 1m 5s | 2 turns \u00b7 1234 tokens"
            << "Open chat:off:This run's chat is no longer available | "
               "Retry:off:The routine must exist and agents must be resumed"
            << "Engine exited (1): boom";
        // The failure block follows the error text and not the outcome. Retry stays away although
        // `canRetry` is true, because the run did not fail.
        QTest::newRow("completed with an error")
            << run(RoutineRunOutcome::completed, true, QStringLiteral("L1"),
                   QStringLiteral("The routine turn was interrupted before completion"))
            << false << true << true << false << false << ""
            << "Tue 4 Mar, 10:00 | Completed | 1m 5s | 2 turns \u00b7 1234 tokens"
            << "Open chat:on:Open this run's chat" << "The routine turn was interrupted before completion";
        // Both flags are true, yet no button shows: there is no chat to open and a skipped run
        // offers no retry. Counts of one check the singular "1 turn" and "1 token".
        RoutineRun single = run(RoutineRunOutcome::skipped, true, std::nullopt, std::nullopt);
        single.turnCount = 1;
        single.tokens = 1;
        QTest::newRow("no actions at all, counts of one")
            << single << false << true << true << false << false << ""
            << "Tue 4 Mar, 10:00 | Skipped | 1m 5s | 1 turn \u00b7 1 token" << "" << "";
        // The title is asked for on a run that was not caught up, so it is the routine's bare
        // name, without the text about a missed slot.
        QTest::newRow("selected") << run(RoutineRunOutcome::completed, true, std::nullopt, std::nullopt) << true << true
                                  << true << true << true << "Morning report"
                                  << "Tue 4 Mar, 10:00 | Completed | 1m 5s | 2 turns \u00b7 1234 tokens"
                                  << "Mark read:on:" << "";
    }
    void theCardShowsTheRun() {
        // Inside this body the fetched value hides the helper function of the same name.
        QFETCH(RoutineRun, run);
        QFETCH(bool, showCatchUpTitle);
        QFETCH(bool, canOpen);
        QFETCH(bool, canRetry);
        QFETCH(bool, markRead);
        QFETCH(bool, selected);
        QFETCH(QString, title);
        QFETCH(QString, facts);
        QFETCH(QString, actions);
        QFETCH(QString, failure);
        QmlScene scene;
        const QVariantMap lines =
            RoutineRunLines{run, QStringLiteral("Morning report"), showCatchUpTitle, canOpen, canRetry, markRead}
                .lines();
        QVERIFY2(scene.load(kRow, {{QStringLiteral("lines"), lines}}), qPrintable(scene.error));
        // Set after loading, so the new fill has to arrive through the binding in the QML and not
        // through an initial value.
        scene.window->setProperty("selected", selected);
        QQuickItem* row = scene.find(QStringLiteral("row"));
        // Both lookups make absence testable: an item that is not shown comes back as null, and a
        // missing tooltip as an empty string. A tooltip is found by its owner's objectName with
        // "Help" added.
        const auto shown = [&](const QString& name) { return QmlScene::shownItem(row, name); };
        const auto help = [&](QQuickItem* item) {
            const QList<QQuickItem*> found = QmlScene::findItems(item, item->objectName() + QStringLiteral("Help"));
            return found.isEmpty() ? QString() : found.first()->property("text").toString();
        };

        QCOMPARE(shown(QStringLiteral("runTitle")) ? shown(QStringLiteral("runTitle"))->property("text").toString()
                                                   : QString(),
                 title);
        // The tooltip holds the routine's name alone, also where the title is the longer text
        // about the missed slot.
        if (!title.isEmpty()) QCOMPARE(help(shown(QStringLiteral("runTitle"))), QStringLiteral("Morning report"));
        // The texts are joined in the order of the child items, so the comparison fixes their
        // order as well as their wording. Hidden ones are left out and leave no gap between
        // separators.
        QStringList shownFacts;
        for (QQuickItem* fact : shown(QStringLiteral("runFacts"))->childItems())
            if (fact->isVisible()) shownFacts.append(fact->property("text").toString());
        QCOMPARE(shownFacts.join(QStringLiteral(" | ")), facts);
        // Colours are compared through rgba(), since QColor's own equality also looks at the
        // colour model each value is stored in.
        const QColor outcomeColour = shown(QStringLiteral("runOutcome"))->property("color").value<QColor>();
        QCOMPARE(outcomeColour.rgba(),
                 (run.outcome == RoutineRunOutcome::failed ? theme_->danger() : theme_->textMuted()).rgba());
        // The facts show when the run started, so the mark's tooltip is where the missed 09:00 can
        // be read.
        if (QQuickItem* mark = shown(QStringLiteral("runCaughtUp")))
            QCOMPARE(help(mark), QStringLiteral("Missed Tue 4 Mar, 09:00"));

        // Builds the same "title:on|off:tooltip" form as the table. "Mark read:on:" ends in a
        // colon because that button has no tooltip.
        QStringList buttons;
        for (QQuickItem* button : shown(QStringLiteral("runActions"))->childItems())
            if (button->isVisible())
                buttons.append(button->property("text").toString() + (button->isEnabled() ? ":on:" : ":off:") +
                               help(button));
        QCOMPARE(buttons.join(QStringLiteral(" | ")), actions);

        QQuickItem* summary = shown(QStringLiteral("runFailure"));
        // A hidden summary counts as empty text. The toggle for the details must be there exactly
        // when there is a failure to explain.
        QCOMPARE(summary ? summary->property("text").toString() : QString(), failure);
        QCOMPARE(bool(shown(QStringLiteral("runDetailsToggle"))), !failure.isEmpty());
        QCOMPARE(row->property("color").value<QColor>().rgba(),
                 (selected ? theme_->hover() : theme_->surface2()).rgba());

        // Every enabled button calls its own action once.
        for (const auto& [name, counter] :
             {std::pair{QStringLiteral("openRunChat"), "opened"}, std::pair{QStringLiteral("retryRun"), "retried"},
              std::pair{QStringLiteral("markRunRead"), "marked"}}) {
            QQuickItem* button = shown(name);
            if (!button) continue;
            // Disabled buttons are clicked too, and their counter must stay at 0. In the row with
            // the closed chat, both `opened` and `retried` therefore remain 0.
            QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(button));
            QCOMPARE(scene.window->property(counter).toInt(), button->isEnabled() ? 1 : 0);
        }

        // Rows without a failure have no toggle, so the steps below would work on a null item.
        if (failure.isEmpty()) return;
        // The raw text shows below the toggle only after "Show details", selectable, and goes again.
        QQuickItem* toggle = shown(QStringLiteral("runDetailsToggle"));
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("Show details"));
        QVERIFY(!shown(QStringLiteral("runDetails")));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(toggle));
        // The details may appear only after events have been processed, so the check is repeated
        // until it holds, and the item is looked up again afterwards.
        QTRY_VERIFY(shown(QStringLiteral("runDetails")));
        QQuickItem* details = shown(QStringLiteral("runDetails"));
        QCOMPARE(details->property("text").toString(), *run.error);
        // Read-only but selectable: the text can be copied for a report and cannot be changed.
        QVERIFY(details->property("readOnly").toBool());
        QVERIFY(details->property("selectByMouse").toBool());
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("Hide details"));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {}, QmlScene::centre(toggle));
        QTRY_VERIFY(!shown(QStringLiteral("runDetails")));
    }

    // A summary longer than the card stays on one line, cut at its end, whole in the tooltip.
    void aLongSummaryStaysOnOneLine() {
        // 20 characters and then 300 without a space, so 320 in a card 536 pixels wide. The long
        // part has no word boundary at which it could wrap.
        const QString error = QStringLiteral("The engine stopped: ") + QString(300, QLatin1Char('x'));
        QmlScene scene;
        // The flags are left out here because the summary is the only thing under test.
        const QVariantMap lines =
            RoutineRunLines{run(RoutineRunOutcome::failed, true, std::nullopt, error), QStringLiteral("Report")}
                .lines();
        QVERIFY2(scene.load(kRow, {{QStringLiteral("lines"), lines}}), qPrintable(scene.error));
        QQuickItem* summary = QmlScene::shownItem(scene.window->contentItem(), QStringLiteral("runFailure"));
        QVERIFY(summary);
        // Truncation and the line count are checked together: a wrapped text would not be cut, and
        // a short one would also be a single line.
        QVERIFY(summary->property("truncated").toBool());
        QCOMPARE(summary->property("lineCount").toInt(), 1);
        QCOMPARE(QmlScene::findItems(summary, QStringLiteral("runFailureHelp")).first()->property("text").toString(),
                 error);
        QVERIFY(!scene.screenshot(QStringLiteral("routine-run-row-failed")).isEmpty());
    }
};

ORMIVA_TEST_MAIN(RoutineRunRowTest)
#include "routine_run_row_test.moc"
