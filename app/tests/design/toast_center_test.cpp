/*
 * Exercises the toast list model, first alone on a hand-driven clock, then through the
 * application's real main window. The model tests build a ToastCenter on a ManualClock's
 * scheduler, so a lifetime runs out when a test advances the clock, and they read the outcome from
 * toast titles, row counts and signals. The window tests start a KelvaranApp, raise toasts over
 * the shared CommandBus or directly on the app's ToastCenter, and find the cards by objectName in
 * the item tree. Window geometry settles asynchronously, so those tests wait for a layout or a
 * tooltip before they measure, click or grab.
 */
#include <QAbstractItemModelTester>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "design/SoftShadow.h"
#include "design/SystemSymbols.h"
#include "design/Theme.h"
#include "design/ToastCenter.h"
#include "design/ToastPlacement.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "support/ManualClock.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "test_paths.h"
#include "window/KelvaranApp.h"

using namespace std::chrono_literals;
using Kind = ToastCenter::Toast::Kind;

namespace {

// Walks the visual tree depth first, a parent before its children and siblings in childItems
// order. The window tests lean on that order: first() is the oldest card's item and last() the
// newest's. The root itself is not compared. QObject::findChildren would follow object ownership
// instead, which need not match the visual tree.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == name) found.append(child);
        // Also descends into an item that matched, so nested items of the same name are listed
        // after their parent.
        found += itemsNamed(child, name);
    }
    return found;
}

// Titles come in the model's own order, oldest first, so one comparison checks both which toasts
// remain and how they are ordered.
QStringList titles(const ToastCenter& center) {
    QStringList result;
    for (const auto& toast : center.toasts()) result.append(toast.title);
    return result;
}

// Builds a toast without a body. Leaving the lane out gives nullopt, the case in which activating
// the toast asks for no lane.
ToastCenter::Toast toast(const QString& title, Kind kind, std::optional<QString> lane = std::nullopt) {
    return ToastCenter::Toast::make(title, QString(), kind, std::move(lane));
}

}  // namespace

// Slots that need a centre or an application create their own as locals, so no toast carries over
// from one test to the next. A slot ending in _data supplies the rows for the slot it is named
// after.
class ToastCenterTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    void aFifthToastPushesOutTheOldest() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        // Has to exist before the first show(), because it checks the model's signals and indexes
        // as rows come and go. Inconsistencies are reported as failures of this test.
        QAbstractItemModelTester tester(&center, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The clock never moves here, so only the limit of four can remove a toast: showing 5
        // drops 1.
        for (int i = 1; i <= 5; ++i) center.show(toast(QString::number(i), Kind::info));
        QCOMPARE(titles(center), (QStringList{"2", "3", "4", "5"}));
    }

    // Needs-you toasts are pushed out like any other kind, and have no timer.
    void lifetimesByKind() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        // Four toasts fill the stack, so the done toast that follows is the fifth and pushes out
        // "needs 1", although that one would never have expired.
        for (int i = 1; i <= 4; ++i) center.show(toast(QStringLiteral("needs %1").arg(i), Kind::needsYou));
        center.show(toast(QStringLiteral("done"), Kind::done));
        QCOMPARE(titles(center), (QStringList{"needs 2", "needs 3", "needs 4", "done"}));
        // A done toast lives 6000 ms. At 5999 all four are still there, and one more millisecond
        // removes it, which pins the limit from both sides.
        clock.advance(5999ms);
        QCOMPARE(center.toasts().size(), 4);
        clock.advance(1ms);
        QCOMPARE(titles(center), (QStringList{"needs 2", "needs 3", "needs 4"}));
        clock.advance(1h);
        QCOMPARE(center.toasts().size(), 3);

        // Three toasts are left, so the error makes four and the info makes five, which pushes out
        // "needs 2".
        center.show(toast(QStringLiteral("error"), Kind::error));
        center.show(toast(QStringLiteral("info"), Kind::info));
        QCOMPARE(titles(center), (QStringList{"needs 3", "needs 4", "error", "info"}));
        // Both were raised at the same moment: info goes after 6 s, while the error has used 6 of
        // its 10 s and goes after the next 4.
        clock.advance(6s);
        QCOMPARE(titles(center), (QStringList{"needs 3", "needs 4", "error"}));
        clock.advance(4s);
        QCOMPARE(titles(center), (QStringList{"needs 3", "needs 4"}));
    }

    void aTimerOfAToastAlreadyGoneChangesNothing() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        center.show(toast(QStringLiteral("error"), Kind::error));
        clock.advance(3s);
        // Four new toasts on top of the error make five, so the error is pushed out at 3 s with
        // its timer still pending.
        for (int i = 0; i < 4; ++i) center.show(toast(QStringLiteral("stay"), Kind::needsYou));
        // Created after the error was pushed out, so that removal is not counted and any signal
        // from here on would come from the stale timer.
        QSignalSpy removed(&center, &QAbstractItemModel::rowsRemoved);
        // 3 s + 7 s reaches the 10 s at which the error's timer is due. Removing by a remembered
        // row instead of by toast would take out one of the four that replaced it.
        clock.advance(7s);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(center.toasts().size(), 4);
    }

    // A toast under the pointer outlives its time, and goes when the pointer leaves; one that
    // the pointer left before its time goes when its time comes.
    void thePointerKeepsAToast() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        const auto error = toast(QStringLiteral("error"), Kind::error);
        const auto info = toast(QStringLiteral("info"), Kind::info);
        center.show(error);
        center.show(info);
        // setHovered() takes the id as text; these tests pass it in upper case without braces.
        const auto id = [](const ToastCenter::Toast& shown) {
            return shown.id.toString(QUuid::WithoutBraces).toUpper();
        };
        center.setHovered(id(error), true);
        center.setHovered(id(info), true);
        // The info toast is entered and left before its 6 s are over, so its timer must still work
        // as if the pointer had never been there.
        center.setHovered(id(info), false);
        clock.advance(1h);
        QCOMPARE(titles(center), QStringList{QStringLiteral("error")});
        // The error's 10 s passed long ago, so leaving removes it at once, with no further step of
        // the clock.
        center.setHovered(id(error), false);
        QVERIFY(center.toasts().isEmpty());
    }

    // Where the stack stands: in the corner, or just above the controls it would cover there,
    // never above the window's top margin.
    void thePlacementKeepsControlsClear_data() {
        QTest::addColumn<QList<QRectF>>("areas");
        QTest::addColumn<qreal>("bottomMargin");
        // A layer of 1000 × 800 and a stack of 320 × 200 at 24 from the edges: 656–976 across,
        // 576–776 down.
        QTest::newRow("nothing to keep clear") << QList<QRectF>{} << 24.0;
        // Overlaps the stack's height but ends at 600 across, left of the stack's edge at 656, so
        // nothing moves.
        QTest::newRow("an area beside the stack") << QList<QRectF>{{100, 600, 500, 150}} << 24.0;
        // The area spans 300–1000 across and 650–770 down and so meets the stack. The stack's
        // bottom goes 8 above the area's top, to 642, which is a margin of 800 - 642 = 158.
        QTest::newRow("an area under the stack") << QList<QRectF>{{300, 650, 700, 120}} << 800.0 - 650 + 8;
        // Clearing the first area alone would put the stack at 442–642 down, where it still meets
        // the second area at 500–600. It has to clear both, so its bottom goes to 492 and the
        // margin is 308.
        QTest::newRow("areas in a column")
            << QList<QRectF>{{300, 650, 700, 120}, {600, 500, 200, 100}} << 800.0 - 500 + 8;
        // Clearing this area would need a margin of 708 and put the stack's top at -108. The
        // margin stops at 576, where the top is exactly 24 from the window's edge even though the
        // area is then covered.
        QTest::newRow("no higher than the top margin") << QList<QRectF>{{300, 100, 700, 680}} << 800.0 - 24 - 200;
    }
    void thePlacementKeepsControlsClear() {
        QFETCH(QList<QRectF>, areas);
        QFETCH(qreal, bottomMargin);
        QCOMPARE(ToastPlacement::bottomMargin(QSizeF(1000, 800), QSizeF(320, 200), 24, areas), bottomMargin);
    }

    void dismissing() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        ToastCenter::Toast first = toast(QStringLiteral("a"), Kind::needsYou);
        // A copy keeps the id, so the two toasts differ in title but count as the same one for
        // dismiss().
        ToastCenter::Toast twin = first;
        twin.title = QStringLiteral("b");
        center.show(first);
        // Stands between the two that share an id, so the rows to remove are not adjacent and a
        // single contiguous range would not do.
        center.show(toast(QStringLiteral("c"), Kind::needsYou));
        center.show(twin);
        QSignalSpy removed(&center, &QAbstractItemModel::rowsRemoved);
        // An id that is not in the list must leave the model alone, without so much as a removal
        // signal.
        center.dismiss(QUuid::createUuid());
        QCOMPARE(removed.count(), 0);
        center.dismiss(first.id);
        QCOMPARE(titles(center), QStringList{QStringLiteral("c")});
    }

    void aClosedCentreIgnoresItsTimers() {
        ManualClock clock;
        auto* center = new ToastCenter(clock.scheduler());
        center->show(toast(QStringLiteral("done"), Kind::done));
        // The done toast's timer is still pending in the clock, which outlives the centre.
        delete center;
        // Passes the 6 s at which that timer is due. There is nothing to compare: the test passes
        // if the callback does not touch the deleted centre.
        clock.advance(10s);
    }

    void activatingAsksForTheLaneAndDismisses() {
        ManualClock clock;
        ToastCenter center(clock.scheduler());
        const auto withLane = toast(QStringLiteral("lane"), Kind::needsYou, QStringLiteral("LANE-1"));
        const auto without = toast(QStringLiteral("none"), Kind::needsYou);
        center.show(withLane);
        center.show(without);
        QSignalSpy lanes(&center, &ToastCenter::laneActivated);
        // A toast without a lane is dismissed without a signal; the final isEmpty() confirms that
        // both activations removed their toast.
        center.activate(without.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(lanes.count(), 0);
        center.activate(withLane.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(lanes.count(), 1);
        QCOMPARE(lanes.first().first().toString(), QStringLiteral("LANE-1"));
        QVERIFY(center.toasts().isEmpty());
    }

    void onlyToastsPostedAsToastsAreShown() {
        ToastCenter center;
        center.observe(CommandBus::shared());
        // Name and payload must both fit. These posts have the right name with a string, the right
        // name with no payload, and a real toast under another name.
        CommandBus::shared().post(QStringLiteral("qv.toast"), QStringLiteral("not a toast"));
        CommandBus::shared().post(QStringLiteral("qv.toast"));
        CommandBus::shared().post(QStringLiteral("qv.other"),
                                  QVariant::fromValue(toast(QStringLiteral("x"), Kind::info)));
        QVERIFY(center.toasts().isEmpty());
        // Shows that the centre was listening all along, so the empty list above came from
        // filtering and not from a missing connection.
        CommandBus::shared().post(QStringLiteral("qv.toast"),
                                  QVariant::fromValue(toast(QStringLiteral("y"), Kind::info)));
        QCOMPARE(titles(center), QStringList{QStringLiteral("y")});
    }

    // The main window shows posted toasts in its corner; a card's close button and the card itself dismiss it.
    void theMainWindowShowsToasts() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto post = [](const ToastCenter::Toast& raised) {
            CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(raised));
        };
        post(ToastCenter::Toast::make(QStringLiteral("Turn finished"), QStringLiteral("Claude Code in ormiva"),
                                      Kind::done));
        post(
            ToastCenter::Toast::make(QStringLiteral("Needs you"), QString(), Kind::needsYou, QStringLiteral("LANE-7")));
        QCOMPARE(entry.toasts()->rowCount(), 2);

        // value(0) gives null when nothing was found, so the check below fails cleanly instead of
        // indexing an empty list.
        QQuickItem* stack = itemsNamed(window->contentItem(), QStringLiteral("toastStack")).value(0);
        QVERIFY(stack);
        QTRY_COMPARE(stack->childItems().size(), 3);  // two cards and their repeater
        // Positions mean nothing until the cards have been laid out, so wait for a height before
        // mapping the bounds.
        QTRY_VERIFY(stack->height() > 0);
        const QRectF bounds = stack->mapRectToScene(stack->boundingRect());
        QCOMPARE(bounds.right(), window->width() - 24.0);
        QCOMPARE(bounds.bottom(), window->height() - 24.0);
        QCOMPARE(bounds.width(), 320.0);

        const QList<QQuickItem*> closes = itemsNamed(window->contentItem(), QStringLiteral("toastClose"));
        QCOMPARE(closes.size(), 2);
        QSignalSpy lanes(entry.toasts(), &ToastCenter::laneActivated);
        // The first close button belongs to the older toast, "Turn finished". Closing must not
        // count as activating, hence no lane signal afterwards.
        QTest::mouseClick(window, Qt::LeftButton, {}, closes.first()->mapToScene(QPointF(10, 10)).toPoint());
        QTRY_COMPARE(entry.toasts()->rowCount(), 1);
        QCOMPARE(entry.toasts()->toasts().first().title, QStringLiteral("Needs you"));
        QCOMPARE(lanes.count(), 0);

        // The row leaves the model before its card is sure to be gone. Waiting for one card and
        // the repeater makes the stack's bounds those of the remaining card.
        QTRY_COMPARE(stack->childItems().size(), 2);
        const QRectF card = stack->mapRectToScene(stack->boundingRect());
        // 60 in from the left edge of a 320 wide card keeps the click on the card, far from the
        // close button at its trailing edge.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(card.left()) + 60, int(card.center().y())));
        QTRY_COMPARE(entry.toasts()->rowCount(), 0);
        QCOMPARE(lanes.count(), 1);
        QCOMPARE(lanes.first().first().toString(), QStringLiteral("LANE-7"));
    }

    // An error's whole text: its body wraps onto up to four lines, the rest shows in the
    // tooltip over its text, and the toast stays while the pointer rests on it. A short error
    // fits and has no tooltip. A screenshot shows the long error with its tooltip.
    void aLongErrorShowsWhole() {
        KelvaranApp entry;
        QVERIFY(entry.start());
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ManualClock clock;
        // Set before the toasts are raised, so their timers run on the manual clock and the real
        // time spent waiting for layout and tooltip cannot expire them.
        entry.toasts()->setScheduler(clock.scheduler());
        const QString longBody = QStringLiteral(
            "git worktree add failed: fatal: '/home/ann/src/weather-station/.qv/worktrees/units-flag' already exists "
            "and is not an empty directory; remove it or choose another name, then start the delegation again. The "
            "chat keeps its draft, and nothing was pushed. Details: exit status 128 after 0.4 s in "
            "/home/ann/src/weather-station while creating branch qv/units-flag from main at 4f2c9e1.");
        const QString shortBody = QStringLiteral("Nothing was pushed.");
        for (const QString& body : {longBody, shortBody})
            CommandBus::shared().post(QLatin1String(CommandBus::toast),
                                      QVariant::fromValue(ToastCenter::Toast::make(
                                          QStringLiteral("Could not create the worktree"), body, Kind::error)));
        QList<QQuickItem*> bodies;
        // The assignment sits inside the macro so that each retry searches the tree again.
        QTRY_COMPARE((bodies = itemsNamed(window->contentItem(), QStringLiteral("toastBody"))).size(), 2);
        // Told apart by text and not by position, so this test does not depend on the order of the
        // cards.
        QQuickItem* longText = bodies[0]->property("text").toString() == longBody ? bodies[0] : bodies[1];
        QQuickItem* shortText = longText == bodies[0] ? bodies[1] : bodies[0];
        QTRY_COMPARE(longText->property("lineCount").toInt(), 4);
        QVERIFY(longText->property("truncated").toBool());
        QCOMPARE(shortText->property("lineCount").toInt(), 1);
        QVERIFY(!shortText->property("truncated").toBool());
        // Climbs two visual parents from the body text, then looks for the tooltip object among
        // the QObject descendants there.
        const auto helpOf = [](QQuickItem* text) {
            return text->parentItem()->parentItem()->findChild<QObject*>(QStringLiteral("toastHelp"));
        };
        QVERIFY(helpOf(longText) && helpOf(shortText));
        QVERIFY(helpOf(longText)->property("needed").toBool());
        QVERIFY(!helpOf(shortText)->property("needed").toBool());

        // Starts away from the cards, so that the second move is a real entry into the text and
        // triggers hovering.
        QTest::mouseMove(window, QPoint(10, 10));
        QTest::mouseMove(window, QmlScene::centre(longText));
        QObject* tip = nullptr;
        QTRY_VERIFY((tip = QmlScene::shownTip(window)));
        QCOMPARE(tip->objectName(), QStringLiteral("help"));
        QCOMPARE(QmlScene::tipText(tip), QStringLiteral("Could not create the worktree\n") + longBody);
        // Wait until the tooltip has faded in completely, or the screenshot would catch it half
        // transparent.
        QTRY_VERIFY(tip->property("opacity").toReal() == 1.0);
        QVERIFY(tip->property("width").toReal() <= 480);
        // Saving an image does not create missing folders, so the output folder is made first.
        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        window->grabWindow().save(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) +
                                  QStringLiteral("/toast-long-error.png"));

        // Its time runs out under the pointer: it stays, the short one goes; leaving ends it.
        clock.advance(10s);
        QCOMPARE(entry.toasts()->rowCount(), 1);
        QCOMPARE(entry.toasts()->toasts().first().body, longBody);
        QTest::mouseMove(window, QPoint(10, 10));
        QTRY_COMPARE(entry.toasts()->rowCount(), 0);
    }

    // Every kind in both themes: its symbol drawn from the icon font, the shared soft
    // shadow, and the close button's tooltip in the theme's colours.
    void cardsInBothThemes_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void cardsInBothThemes() {
        QFETCH(QString, appearance);
        KelvaranApp entry;
        QVERIFY(entry.start());
        entry.settings()->setAppearance(appearance);
        QQuickWindow* window = entry.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const ThemePalette& theme = appearance == QLatin1String("dark") ? ThemePalette::dark() : ThemePalette::light();
        // Listed in the order they are raised, which the symbol check relies on. Four is also the
        // most the stack holds; a fifth entry would push out the first.
        const struct {
            Kind kind;
            const char* title;
            const char* symbol;
        } kinds[] = {
            {Kind::needsYou, "Claude Code needs you", "hand.raised"},
            {Kind::done, "Turn finished", "checkmark"},
            {Kind::info, "Branch pushed", "info.circle"},
            {Kind::error, "Could not open email", "exclamationmark.circle"},
        };
        for (const auto& raised : kinds)
            entry.toasts()->show(
                ToastCenter::Toast::make(QString::fromLatin1(raised.title), QStringLiteral("ormiva"), raised.kind));

        QList<QQuickItem*> symbols;
        QTRY_COMPARE((symbols = itemsNamed(window->contentItem(), QStringLiteral("toastSymbol"))).size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(symbols[i]->property("name").toString(), QString::fromLatin1(kinds[i].symbol));
            // A symbol name without a glyph in the icon font would leave the card's symbol blank.
            QVERIFY(!SystemSymbols::glyph(QString::fromLatin1(kinds[i].symbol)).isEmpty());
        }
        for (QQuickItem* shadow : itemsNamed(window->contentItem(), QStringLiteral("toastShadow")))
            QVERIFY(qobject_cast<SoftShadow*>(shadow));

        // Searches again on each call and gives null until a fourth close button exists, which the
        // wait below tests before using it.
        auto newestClose = [&] { return itemsNamed(window->contentItem(), QStringLiteral("toastClose")).value(3); };
        // Once the stack is laid out in the window's corner: 8 points inside the card's trailing edge.
        QTRY_VERIFY(newestClose() && newestClose()->mapToScene(QPointF(20, 0)).x() == window->width() - 24.0 - 8.0);
        const QList<QQuickItem*> closes = itemsNamed(window->contentItem(), QStringLiteral("toastClose"));
        QCOMPARE(closes.size(), 4);
        // Checks the type by class name, which needs no private Qt header.
        QVERIFY(closes.last()->inherits("QQuickAbstractButton"));
        QTest::mouseMove(window, QPoint(10, 10));
        QTest::mouseMove(window, closes.last()->mapToScene(QPointF(10, 10)).toPoint());
        QObject* tip = nullptr;
        QTRY_VERIFY((tip = QmlScene::shownTip(window)));
        // The theme's help box, not the toolkit's own tip.
        QCOMPARE(tip->objectName(), QStringLiteral("help"));
        QCOMPARE(QmlScene::tipText(tip), QStringLiteral("Dismiss"));
        QTRY_VERIFY(tip->property("opacity").toReal() == 1.0);
        auto* background = tip->property("background").value<QQuickItem*>();
        QVERIFY(background);
        // Comparing rgba() values sidesteps QColor's equality, which also takes the colour's
        // internal format into account.
        QCOMPARE(background->property("color").value<QColor>().rgba(), theme.surface3.rgba());
        QCOMPARE(tip->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>().rgba(),
                 theme.text.rgba());

        QDir().mkpath(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        const QImage shot = window->grabWindow();
        shot.save((QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR) + QStringLiteral("/toasts-%1.png")).arg(appearance));

        // Below the newest card the shadow fades out row by row: no hard edge.
        const QRectF newest = closes.last()->parentItem()->parentItem()->mapRectToScene(
            closes.last()->parentItem()->parentItem()->boundingRect());
        // The grabbed image is in device pixels while item geometry is in scene units. At a ratio
        // of 2, a card bottom at 700 is row 1400 of the image.
        const qreal ratio = shot.devicePixelRatio();
        const int x = int(newest.center().x() * ratio);
        int hardest = 0;
        // Starts one row past the card so that its own edge is not measured. The card ends 24
        // above the window's bottom, so stopping at 23 keeps row y + 1 inside the image.
        for (int y = int(newest.bottom() * ratio) + 1; y < int((newest.bottom() + 23) * ratio); ++y)
            hardest = std::max(hardest, std::abs(qGray(shot.pixel(x, y)) - qGray(shot.pixel(x, y + 1))));
        // qGray runs from 0 to 255; neighbouring rows may differ by at most 11 levels.
        QVERIFY2(hardest < 12, qPrintable(QStringLiteral("a step of %1 grey levels under the card").arg(hardest)));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included here, after the
// complete class.
ORMIVA_TEST_MAIN(ToastCenterTest)
#include "toast_center_test.moc"
