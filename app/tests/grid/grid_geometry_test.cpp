#include <QtTest>

#include "grid/GridGeometry.h"
#include "support/TestRegistry.h"

namespace {

using Layout = LaneStore::GridLayout;

// The arrangement as rows of cards, top to bottom: "3+3+2" is three rows of three, three
// and two cards; cards of one row share their top edge.
QString rowsOf(const QList<QRectF>& cards) {
    QList<qreal> tops;
    for (const QRectF& card : cards)
        if (!tops.contains(card.top())) tops.append(card.top());
    std::sort(tops.begin(), tops.end());
    QStringList counts;
    for (qreal top : tops)
        counts << QString::number(
            std::count_if(cards.begin(), cards.end(), [&](const QRectF& c) { return c.top() == top; }));
    return counts.join(QLatin1Char('+'));
}

QString rect(const QRectF& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

// Where the grid's cards stand for one to eight slots in each layout kind.
class GridGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void autoColumnsFollowTheWidth_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        for (auto [width, columns] : {std::pair{300.0, 1},
                                      {767.9, 1},
                                      {768.0, 2},
                                      {1139.9, 2},
                                      {1140.0, 3},
                                      {1511.9, 3},
                                      {1512.0, 4},
                                      {1884.0, 5}})
            QTest::addRow("%g", width) << width << columns;
    }
    void autoColumnsFollowTheWidth() {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QCOMPARE(GridGeometry::autoColumns(width), columns);
    }

    // Rows of cards for each layout and one to eight slots, on a grid 1200 × 800 (three
    // automatic columns) and 1600 × 800 (four).
    void rowsForEachLayout_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QStringList>("rows");
        const auto add = [](const char* name, Layout layout, qreal width, const QStringList& rows) {
            QTest::newRow(name) << int(layout) << width << rows;
        };
        add("auto at 1200", Layout::auto_, 1200, {"1", "2", "3", "2+2", "3+2", "3+3", "3+3+1", "3+3+2"});
        add("auto at 1600", Layout::auto_, 1600, {"1", "2", "3", "4", "3+2", "3+3", "4+3", "4+4"});
        add("auto below 768", Layout::auto_, 700,
            {"1", "1+1", "1+1+1", "1+1+1+1", "1+1+1+1+1", "1+1+1+1+1+1", "1+1+1+1+1+1+1", "1+1+1+1+1+1+1+1"});
        add("columns", Layout::columns, 1200, {"1", "2", "3", "4", "5", "6", "7", "8"});
        add("rows", Layout::rows, 1200,
            {"1", "1+1", "1+1+1", "1+1+1+1", "1+1+1+1+1", "1+1+1+1+1+1", "1+1+1+1+1+1+1", "1+1+1+1+1+1+1+1"});
        // The focused card spans the height; the others stack beside it, the first of them
        // sharing its top.
        add("focus left", Layout::focusLeft, 1200,
            {"1", "2", "2+1", "2+1+1", "2+1+1+1", "2+1+1+1+1", "2+1+1+1+1+1", "2+1+1+1+1+1+1"});
        add("focus right", Layout::focusRight, 1200,
            {"1", "2", "2+1", "2+1+1", "2+1+1+1", "2+1+1+1+1", "2+1+1+1+1+1", "2+1+1+1+1+1+1"});
    }
    void rowsForEachLayout() {
        QFETCH(int, layout);
        QFETCH(qreal, width);
        QFETCH(QStringList, rows);
        const QSizeF size(width, 800);
        for (int count = 1; count <= 8; ++count) {
            const QList<QRectF> cards = GridGeometry::cards(Layout(layout), count, 0, size);
            QCOMPARE(cards.size(), count);
            QCOMPARE(rowsOf(cards), rows[count - 1]);
            // Every card stands 16 points inside the grid, and no two overlap.
            const QRectF inner = QRectF(QPointF(0, 0), size).adjusted(16, 16, -16, -16);
            for (qsizetype i = 0; i < cards.size(); ++i) {
                QVERIFY2(inner.contains(cards[i]), qPrintable(rect(cards[i])));
                for (qsizetype j = i + 1; j < cards.size(); ++j) QVERIFY(!cards[i].intersects(cards[j]));
            }
        }
    }

    // Exact frames: cards stand 24 points apart (the two cells' padding and the split's divider).
    void exactFrames_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("auto, four in two rows")
            << int(Layout::auto_) << 4 << 0
            << QStringList{"16,16 572x372", "612,16 572x372", "16,412 572x372", "612,412 572x372"};
        QTest::newRow("auto, one fills the grid") << int(Layout::auto_) << 1 << 0 << QStringList{"16,16 1168x768"};
        QTest::newRow("columns, two") << int(Layout::columns) << 2 << 0
                                      << QStringList{"16,16 572x768", "612,16 572x768"};
        QTest::newRow("rows, two") << int(Layout::rows) << 2 << 0 << QStringList{"16,16 1168x372", "16,412 1168x372"};
        // 62 % of the width for the focused card; the others share the rest of the row.
        QTest::newRow("focus left, second focused")
            << int(Layout::focusLeft) << 3 << 1 << QStringList{"768,16 416x372", "16,16 728x768", "768,412 416x372"};
        QTest::newRow("focus right, first focused")
            << int(Layout::focusRight) << 3 << 0 << QStringList{"456,16 728x768", "16,16 416x372", "16,412 416x372"};
        QTest::newRow("focus left, one alone fills the grid")
            << int(Layout::focusLeft) << 1 << 0 << QStringList{"16,16 1168x768"};
        QTest::newRow("focus left, focus out of range is the first")
            << int(Layout::focusLeft) << 2 << 7 << QStringList{"16,16 728x768", "768,16 416x768"};
    }
    void exactFrames() {
        QFETCH(int, layout);
        QFETCH(int, count);
        QFETCH(int, focused);
        QFETCH(QStringList, frames);
        QStringList got;
        for (const QRectF& card : GridGeometry::cards(Layout(layout), count, focused, QSizeF(1200, 800)))
            got << rect(card);
        QCOMPARE(got, frames);
    }

    // On a narrow grid the others' cards keep their 300 points and the focused card takes the rest.
    void focusLayoutOnANarrowGrid() {
        const QList<QRectF> cards = GridGeometry::cards(Layout::focusLeft, 2, 0, QSizeF(800, 600));
        QCOMPARE(rect(cards[0]), QStringLiteral("16,16 444x568"));
        QCOMPARE(rect(cards[1]), QStringLiteral("484,16 300x568"));
    }

    // A split keeps the shares its divider was dragged to; a split of another pane count
    // shares equally again. Stored shares that would make a card smaller than 300 × 200
    // points give way to the minimum, the other cells shrinking in proportion.
    void draggedSharesAndTheMinimumCard_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("split");
        QTest::addColumn<QList<qreal>>("shares");
        QTest::addColumn<QStringList>("frames");
        // Columns: 1168 points for three cells after the two dividers; a quarter of them (292)
        // is less than a card and its padding (316), so the widened first cell gives way.
        QTest::newRow("columns, first widened")
            << int(Layout::columns) << 3 << "columns" << QList<qreal>{0.5, 0.25, 0.25}
            << QStringList{"16,16 520x768", "560,16 300x768", "884,16 300x768"};
        QTest::newRow("columns, second below its minimum")
            << int(Layout::columns) << 3 << "columns" << QList<qreal>{0.5, 0.1, 0.4}
            << QStringList{"16,16 457.333x768", "497.333,16 300x768", "821.333,16 362.667x768"};
        QTest::newRow("columns, shares of another count")
            << int(Layout::columns) << 2 << "columns" << QList<qreal>{0.5, 0.25, 0.25}
            << QStringList{"16,16 572x768", "612,16 572x768"};
        // Rows: 776 points for two cells; the lower one keeps 216.
        QTest::newRow("rows, upper at nearly all") << int(Layout::rows) << 2 << "rows" << QList<qreal>{0.95, 0.05}
                                                   << QStringList{"16,16 1168x544", "16,584 1168x200"};
        QTest::newRow("auto, second row of cells")
            << int(Layout::auto_) << 4 << "auto.1" << QList<qreal>{0.25, 0.75}
            << QStringList{"16,16 572x372", "612,16 572x372", "16,412 300x372", "340,412 844x372"};
        // The focused cell keeps 45 % of the width.
        QTest::newRow("focus left, focused cell narrowed")
            << int(Layout::focusLeft) << 2 << "focus" << QList<qreal>{0.4, 0.6}
            << QStringList{"16,16 524x768", "564,16 620x768"};
    }
    void draggedSharesAndTheMinimumCard() {
        QFETCH(int, layout);
        QFETCH(int, count);
        QFETCH(QString, split);
        QFETCH(QList<qreal>, shares);
        QFETCH(QStringList, frames);
        const GridGeometry::Arrangement arranged =
            GridGeometry::arrange(Layout(layout), count, 0, QSizeF(1200, 800), {{split, shares}});
        QStringList got;
        for (const QRectF& card : arranged.cards) got << rect(card);
        QCOMPARE(got, frames);
    }

    // Each split of two or more cells has dividers between them, 8 points wide, in the middle
    // of the 24 points between two cards.
    void dividersStandBetweenTheCards() {
        const GridGeometry::Arrangement arranged = GridGeometry::arrange(Layout::auto_, 5, 0, QSizeF(1200, 800));
        QStringList keys;
        for (const GridGeometry::Split& split : arranged.splits) keys << split.key;
        QCOMPARE(keys, (QStringList{"auto", "auto.0", "auto.1"}));
        const GridGeometry::Split& rows = arranged.splits[0];
        QCOMPARE(rect(rows.divider(0, rows.shares)), QStringLiteral("8,396 1184x8"));
        const GridGeometry::Split& top = arranged.splits[1];
        QCOMPARE(top.shares.size(), 3);
        const QRectF strip = top.divider(0, top.shares);
        QCOMPARE(strip.left(), arranged.cards[0].right() + 8);
        QCOMPARE(strip.right() + 8, arranged.cards[1].left());
        // A single slot has no split at all.
        QVERIFY(GridGeometry::arrange(Layout::columns, 1, 0, QSizeF(1200, 800)).splits.isEmpty());
    }

    void maximisedCardLeavesTwelvePoints() {
        QCOMPARE(rect(GridGeometry::maximised(QSizeF(1200, 800))), QStringLiteral("12,12 1176x776"));
    }
};

ORMIVA_TEST_GUILESS_MAIN(GridGeometryTest)
#include "grid_geometry_test.moc"
