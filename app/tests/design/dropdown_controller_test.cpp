/*
 * Drives a DropdownController directly, with no window or QML, and checks selection, activation,
 * refresh, closing, and the menu's size and placement. The free helpers build rows and open a menu
 * with defaults; a test then calls the controller as keys or the pointer would and compares its
 * getters. Controllers live on a test's own stack, so no menu carries over between tests; the
 * KeyboardInput singleton is the state that does. The height, frame and scroll checks mostly call
 * static functions and need no open menu.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "design/DropdownController.h"
#include "foundation/KeyboardInput.h"
#include "support/TestRegistry.h"

namespace {

DropdownItem entry(const QString& title) {
    DropdownItem item;
    item.id = title;
    item.title = title;
    return item;
}

DropdownItem caption(const QString& title) {
    DropdownItem item = entry(title);
    item.section = true;
    return item;
}

DropdownItem divider() {
    DropdownItem item;
    item.divider = true;
    return item;
}

DropdownItem disabled(const QString& title) {
    DropdownItem item = entry(title);
    item.disabled = true;
    return item;
}

QList<DropdownItem> plainRows(int count) {
    QList<DropdownItem> items;
    for (int i = 0; i < count; ++i) items.append(entry(QString::number(i)));
    return items;
}

// Takes its optional arguments in another order than open(), which expects rebuild, restoreFocus,
// gridColumns at the end. The defaults give a one-column list without a header under source "S",
// the name refresh() must pass to reach this menu.
void openList(DropdownController& dd, QList<DropdownItem> items, int gridColumns = 1,
              std::function<void()> restoreFocus = {}, std::function<QList<DropdownItem>()> rebuild = {},
              const QString& source = QStringLiteral("S")) {
    dd.open(QRectF(10, 10, 100, 24), std::move(items), 240, std::nullopt, source, std::move(rebuild),
            std::move(restoreFocus), gridColumns);
}

}  // namespace

class DropdownControllerTest : public QObject {
    Q_OBJECT

private slots:
    void openingLimitsWidthAndColumns() {
        DropdownController dd;
        // A width of 500 is cut to 340 and a column count of 0 raised to 1; the second open shows
        // that 200 and 4 pass unchanged.
        dd.open({}, plainRows(1), 500, std::nullopt, QStringLiteral("a"), {}, {}, 0);
        QCOMPARE(dd.menuWidth(), 340.0);
        QCOMPARE(dd.gridColumns(), 1);
        dd.open({}, plainRows(1), 200, std::nullopt, QStringLiteral("a"), {}, {}, 4);
        QCOMPARE(dd.menuWidth(), 200.0);
        QCOMPARE(dd.gridColumns(), 4);
    }

    void movementSkipsRowsThatCannotBeHighlightedAndWraps() {
        DropdownController dd;
        // Opening highlights the first row that can take it, index 1. From 3, a step down passes
        // the disabled row 4, wraps, passes the caption at 0 and lands on 1; a step up from 1 goes
        // the same way back.
        openList(dd, {caption("Caption"), entry("A"), divider(), entry("B"), disabled("C")});
        QCOMPARE(dd.selectedIndex(), 1);
        dd.moveSelection(1);
        QCOMPARE(dd.selectedIndex(), 3);
        dd.moveSelection(1);
        QCOMPARE(dd.selectedIndex(), 1);
        dd.moveSelection(-1);
        QCOMPARE(dd.selectedIndex(), 3);
        // The pointer cannot highlight what the keys skip.
        dd.select(4);
        dd.select(0);
        dd.select(17);
        QCOMPARE(dd.selectedIndex(), 3);
    }

    void movementInAGridGoesByRowsAndWraps() {
        struct Case {
            int from;
            int delta;
            int to;
        };
        // With four columns a step of 4 is one row. Indexes wrap over all ten cells, not within a
        // column: 8 + 4 = 12 gives 2, and 1 - 4 = -3 gives 7.
        const Case cases[] = {{8, 4, 2}, {1, -4, 7}, {0, -1, 9}, {9, 1, 0}, {5, 4, 9}};
        for (const Case& c : cases) {
            DropdownController dd;
            openList(dd, plainRows(10), 4);
            dd.select(c.from);
            dd.moveSelection(c.delta);
            QCOMPARE(dd.selectedIndex(), c.to);
        }
    }

    void nothingToHighlight() {
        DropdownController dd;
        int runs = 0;
        DropdownItem off = disabled("Off");
        // The disabled row gets an action so that a refused activation can be told from a row with
        // nothing to run, both through the highlight (-1) and through activateRow(2).
        off.action = [&] { ++runs; };
        openList(dd, {caption("Caption"), divider(), off});
        QCOMPARE(dd.selectedIndex(), -1);
        dd.moveSelection(1);
        dd.moveSelection(-1);
        QCOMPARE(dd.selectedIndex(), -1);
        dd.activateSelection();
        dd.activateRow(2);
        QCOMPARE(runs, 0);
        QVERIFY(dd.isOpen());
    }

    void movingSwitchesKeyboardNavigationOn() {
        DropdownController dd;
        // The flag is shared by the whole process, so it is cleared first. No menu is open here:
        // moveSelection() sets it even with no rows to move through.
        KeyboardInput::shared().setNavigating(false);
        dd.moveSelection(1);
        QVERIFY(KeyboardInput::shared().navigating());
    }

    // The action runs with the menu gone and focus already back, so it may open another menu.
    void activatingARowClosesBeforeTheActionRuns() {
        DropdownController dd;
        QStringList log;
        DropdownItem a = entry("A");
        // The action opens the next menu on the same controller, nested inside
        // activateSelection(). If closing came after the action, it would take the "next" menu
        // down with it.
        a.action = [&] {
            log << (dd.isOpen() ? "action while open" : "action after close");
            openList(dd, plainRows(2), 1, {}, {}, QStringLiteral("next"));
        };
        openList(dd, {a}, 1, [&] { log << "focus restored"; });
        dd.activateSelection();
        QCOMPARE(log, QStringList({"focus restored", "action after close"}));
        QVERIFY(dd.isOpen());
        QCOMPARE(dd.source(), QStringLiteral("next"));
    }

    void switchRowsFlipAndStayOpen() {
        DropdownController dd;
        bool setting = false;
        int rebuilds = 0;
        // Reads setting anew at each call, so a rebuild made after the switch's set action returns
        // a row with the flipped value.
        const auto build = [&] {
            DropdownItem row = entry("Wrap lines");
            row.toggle = DropdownItem::Toggle{setting, [&](bool on) { setting = on; }};
            return QList<DropdownItem>{entry("Other"), row};
        };
        openList(dd, build(), 1, {}, [&] {
            ++rebuilds;
            return build();
        });
        // Activation calls set with the opposite of isOn and then rebuilds. The highlight stays on
        // row 1, although row 0 of the new list could take it too.
        dd.select(1);
        dd.activateSelection();
        QVERIFY(setting);
        QCOMPARE(rebuilds, 1);
        QVERIFY(dd.isOpen());
        QCOMPARE(dd.selectedIndex(), 1);
        QVERIFY(dd.items().at(1).toggle->isOn);
        dd.activateRow(1);
        QVERIFY(!setting);
        QVERIFY(!dd.items().at(1).toggle->isOn);

        // Without a rebuild action the menu keeps showing the old state.
        DropdownController plain;
        openList(plain, build());
        plain.activateRow(1);
        QVERIFY(setting);
        QVERIFY(!plain.items().at(1).toggle->isOn);
        QVERIFY(plain.isOpen());
    }

    void gridCellsAndPillsCloseFirst() {
        DropdownController dd;
        QStringList log;
        DropdownItem row = entry("Merge");
        // The row has both a toggle and an action. activateCell() takes the action and leaves the
        // toggle alone, so "flipped" must not be logged; activateTrailing() runs the pill's
        // action, not the row's. The bool is printed as 0 or 1, so open=0 means closed.
        row.toggle = DropdownItem::Toggle{false, [&](bool) { log << "flipped"; }};
        row.action = [&] { log << QStringLiteral("cell open=%1").arg(dd.isOpen()); };
        row.trailing.append(
            {QStringLiteral("Pill"), std::nullopt, [&] { log << QStringLiteral("pill open=%1").arg(dd.isOpen()); }});
        openList(dd, {row}, 4);
        dd.activateCell(0);
        openList(dd, {row});
        dd.activateTrailing(0, 0);
        QCOMPARE(log, QStringList({"cell open=0", "pill open=0"}));
    }

    void refreshReachesOnlyItsOwnMenu() {
        DropdownController dd;
        openList(dd, {entry("A"), entry("B"), entry("C")});
        dd.select(2);
        // A source that does not match drops the whole refresh, rows and header alike, so data for
        // another menu cannot replace this one.
        dd.refresh(QStringLiteral("other"), plainRows(1), QStringLiteral("H"));
        QCOMPARE(dd.items().size(), 3);
        QVERIFY(!dd.headerValue().isValid());

        dd.refresh(QStringLiteral("S"), {entry("A2"), entry("B2"), entry("C2")}, QStringLiteral("H"));
        QCOMPARE(dd.items().at(0).title, QStringLiteral("A2"));
        QCOMPARE(dd.headerValue().toString(), QStringLiteral("H"));
        QCOMPARE(dd.selectedIndex(), 2);

        // Row 2 can no longer be highlighted, so the highlight falls back to the first row that
        // can, 0, and not to its neighbour 1. The anchor given at opening is kept.
        dd.refresh(QStringLiteral("S"), {entry("A3"), entry("B3"), disabled("C3")}, std::nullopt);
        QCOMPARE(dd.selectedIndex(), 0);
        QCOMPARE(dd.anchor(), QRectF(10, 10, 100, 24));
    }

    // A menu rebuilt while open grows, shrinks and changes in place: the rows a view draws
    // follow the items with consistent inserts, removals and changes, and are never reset.
    void rowsFollowEachRefreshInPlace() {
        DropdownController dd;
        DropdownItemModel& rows = *dd.itemModel();
        // Attached before the first open, like the spy below, so that opening and the final close
        // are held to the same rule as the refreshes.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        openList(dd, {entry("A"), entry("B")});
        const QList<QStringList> refreshes = {{"A", "B", "C", "D"}, {"A"}, {"X", "Y", "Z"}, {}, {"Q"}};
        for (const QStringList& titles : refreshes) {
            QList<DropdownItem> items;
            for (const QString& title : titles) items.append(entry(title));
            dd.refresh(QStringLiteral("S"), items, std::nullopt);
            QStringList shown;
            for (int row = 0; row < rows.rowCount(); ++row)
                shown << rows.data(rows.index(row), DropdownItemModel::TitleRole).toString();
            QCOMPARE(shown, titles);
        }
        dd.close();
        QCOMPARE(resets.count(), 0);
    }

    void closingTwiceRestoresFocusOnce() {
        DropdownController dd;
        int restores = 0;
        openList(dd, plainRows(2), 1, [&] { ++restores; });
        // Created after opening so that it counts closing alone: the first close() emits once, the
        // second finds nothing open and does nothing.
        QSignalSpy changes(&dd, &DropdownController::presentationChanged);
        dd.close();
        dd.close();
        QCOMPARE(restores, 1);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(dd.selectedIndex(), -1);

        // A replaced menu's restore action never runs.
        int first = 0;
        int second = 0;
        openList(dd, plainRows(1), 1, [&] { ++first; });
        openList(dd, plainRows(1), 1, [&] { ++second; });
        dd.close();
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
    }

    void fingerprintAndWatchText() {
        DropdownItem merge = entry("Merge");
        merge.detail = QStringLiteral("into main");
        merge.trailing.append({QStringLiteral("Open"), std::nullopt, {}});
        // An unset part leaves an empty slot between the bars, so positions stay fixed. The last
        // part is the number of trailing entries, 1 here and 0 for the switch row.
        QCOMPARE(merge.fingerprint(), QStringLiteral("Merge|into main|||false|false|false|1"));
        DropdownItem on = entry("Wrap");
        on.toggle = DropdownItem::Toggle{true, {}};
        on.checked = true;
        QCOMPARE(on.fingerprint(), QStringLiteral("Wrap||||false|true|true|0"));
        QCOMPARE(DropdownController::watchText({merge, on}, QStringLiteral("Head")),
                 QStringLiteral("Merge|into main|||false|false|false|1\nWrap||||false|true|true|0\nHead"));
    }

    void contentHeightAddsRowsGapsAndHeader() {
        DropdownItem withDetail = entry("D");
        // A detail that is set but empty still gives the tall row of 42 rather than 30: its
        // presence counts, not its text.
        withDetail.detail = QString();
        DropdownItem both = divider();
        both.section = true;
        // An empty list is padding alone, 8. Ten rows make 8 + 300 + 9 gaps of 2 = 326; two rows
        // under a header make 8 + 24 + 60 + 2 gaps = 96.
        QCOMPARE(DropdownController::contentHeight({}, false), 8.0);
        QCOMPARE(DropdownController::contentHeight(plainRows(1), false), 38.0);
        QCOMPARE(DropdownController::contentHeight(plainRows(2), true), 96.0);
        QCOMPARE(DropdownController::contentHeight(plainRows(10), false), 326.0);
        // 24 + 22 + 30 + 8 + 42 + 8 (a divider wins over a caption) + 8 + 5 gaps of 2
        QCOMPARE(DropdownController::contentHeight({caption("C"), entry("A"), divider(), withDetail, both}, true),
                 152.0);
        // Cells fill rows, rounded up: 7 in 3 columns take 3 rows, 13 in 4 take 4. The header adds
        // 24, and the fourth row 48 (160 to 208).
        QCOMPARE(DropdownController::gridContentHeight(7, 3, true), 184.0);
        QCOMPARE(DropdownController::gridContentHeight(13, 4, false), 208.0);
        QCOMPARE(DropdownController::gridContentHeight(13, 4, true), 232.0);
    }

    void placementBesideTheAnchor_data() {
        QTest::addColumn<QSizeF>("host");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<qreal>("wanted");
        QTest::addColumn<QRectF>("frame");
        QTest::newRow("below") << QSizeF(1000, 700) << QRectF(100, 40, 120, 24) << 326.0 << QRectF(100, 72, 240, 326);
        QTest::newRow("above") << QSizeF(1000, 700) << QRectF(100, 600, 120, 24) << 326.0 << QRectF(100, 266, 240, 326);
        // Below would end at 332 + 326 = 658, past the limit of 492; above would start at 300 - 8
        // - 326 = -34, so the top is held at 8.
        QTest::newRow("above, held inside")
            << QSizeF(1000, 500) << QRectF(100, 300, 120, 24) << 326.0 << QRectF(100, 8, 240, 326);
        QTest::newRow("right edge") << QSizeF(1000, 700) << QRectF(950, 40, 40, 24) << 326.0
                                    << QRectF(752, 72, 240, 326);
        QTest::newRow("left edge") << QSizeF(1000, 700) << QRectF(2, 40, 40, 24) << 326.0 << QRectF(8, 72, 240, 326);
        QTest::newRow("taller than the host")
            << QSizeF(1000, 600) << QRectF(100, 40, 120, 24) << 1286.0 << QRectF(100, 8, 240, 584);
        // The menu is wider than the host, so both margins cannot hold; the right one wins: 200 -
        // 8 - 240 = -48.
        QTest::newRow("narrow host") << QSizeF(200, 700) << QRectF(50, 40, 40, 24) << 38.0 << QRectF(-48, 72, 240, 38);
        QTest::newRow("point anchor") << QSizeF(1000, 700) << QRectF(300, 200, 0, 0) << 96.0
                                      << QRectF(300, 208, 240, 96);
    }

    void placementBesideTheAnchor() {
        QFETCH(QSizeF, host);
        QFETCH(QRectF, anchor);
        QFETCH(qreal, wanted);
        QFETCH(QRectF, frame);
        QCOMPARE(DropdownController::menuFrame(host, anchor, 240, wanted), frame);
    }

    void frameOfTheOpenMenu() {
        DropdownController dd;
        QCOMPARE(dd.menuFrameIn(1000, 700), QRectF());
        dd.open(QRectF(100, 40, 120, 24), plainRows(40), 240, std::nullopt, QStringLiteral("s"), {}, {}, 1);
        // Forty rows need 8 + 1200 + 78 = 1286, which is cut to the host's height less a margin of
        // 8 at each end: 584.
        QCOMPARE(dd.menuFrameIn(1000, 600), QRectF(100, 8, 240, 584));
        dd.open(QRectF(100, 40, 120, 24), plainRows(7), 240, QStringLiteral("Faces"), QStringLiteral("s"), {}, {}, 3);
        QCOMPARE(dd.menuFrameIn(1000, 700), QRectF(100, 72, 240, 184));
    }

    void revealingScrollsAsLittleAsPossible() {
        // view 100 high scrolled to 50: shows 50..150
        QCOMPARE(DropdownController::scrollToReveal(50, 100, 60, 90), 50.0);
        // The row ends past 150, so the view moves until its bottom meets the row's: 170 - 100 =
        // 70. A row above the view is aligned with the top instead.
        QCOMPARE(DropdownController::scrollToReveal(50, 100, 140, 170), 70.0);
        QCOMPARE(DropdownController::scrollToReveal(50, 100, 20, 50), 20.0);
    }
};

ORMIVA_TEST_MAIN(DropdownControllerTest)
#include "dropdown_controller_test.moc"
