/*
 * Checks how the grid's card frames become gutters, the strips where a card can be dropped or
 * inserted. The id table feeds frames and a card order to LaneStore::gutters and compares only the
 * ids and their order. The side-by-side case then pins each field of the result, and the last test
 * passes such a list to LaneStore::gutter to find what lies under a point. List order matters in
 * both steps, because overlapping strips are settled by it.
 */
#include <QtTest>

#include "lanes/LaneStore.h"
#include "support/TestRegistry.h"

namespace {

using Gutter = LaneStore::Gutter;
using Frames = QHash<QString, QRectF>;

// Keeps the order of the list, so a comparison fails on a wrong order as well as on a missing
// gutter.
QStringList ids(const QList<Gutter>& gutters) {
    QStringList result;
    for (const Gutter& gutter : gutters) result.append(gutter.id);
    return result;
}

// The four edges in the order they are expected, after the gutters between cards.
const QStringList edges{"edge.left", "edge.right", "edge.top", "edge.bottom"};

}  // namespace

// The drop-and-insert zones of the grid, computed from card frames as the grid reports them.
class GridGuttersTest : public QObject {
    Q_OBJECT

private slots:
    // Which gutters a layout of cards gives, by id and in order.
    void gutterIds_data() {
        QTest::addColumn<Frames>("frames");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no cards: not even edges") << Frames{} << QStringList{} << QStringList{};
        QTest::newRow("one card: only edges") << Frames{{"A", QRectF(0, 0, 100, 100)}} << QStringList{"A"} << edges;
        // The frames are entered with C first to show that the order list, not the hash, decides
        // the sequence. A and C share their full height too, but B lies between them, so there is
        // no A|C.
        QTest::newRow("three in a row: neighbours only")
            << Frames{{"C", QRectF(240, 0, 100, 300)}, {"A", QRectF(0, 0, 100, 300)}, {"B", QRectF(120, 0, 100, 300)}}
            << QStringList{"A", "B", "C"} << (QStringList{"A|B", "B|C"} + edges);
        // A slash in the id marks an upper and a lower card, a bar marks a left and a right one.
        QTest::newRow("stacked") << Frames{{"A", QRectF(0, 0, 300, 100)}, {"B", QRectF(0, 108, 300, 100)}}
                                 << QStringList{"A", "B"} << (QStringList{"A/B"} + edges);
        // A spans x from 0 to 100 and B from 99 to 199, so they share one unit across, which is
        // still too little to count as stacked.
        QTest::newRow("stacked, overlapping across by exactly 1: none")
            << Frames{{"A", QRectF(0, 0, 100, 100)}, {"B", QRectF(99, 108, 100, 100)}} << QStringList{"A", "B"}
            << edges;
        // The stale frame lies at x 110 to 115, inside the gap from 100 to 120, yet it is not in
        // the order list and so must not split A|B.
        QTest::newRow("a gone card gives and blocks nothing")
            << Frames{{"A", QRectF(0, 0, 100, 300)}, {"gone", QRectF(110, 0, 5, 300)}, {"B", QRectF(120, 0, 100, 300)}}
            << QStringList{"A", "B"} << (QStringList{"A|B"} + edges);
        // Diagonal pairs such as A and D give nothing. The gutters follow their first card, and
        // A's gutter below comes before the one to its right.
        QTest::newRow("two columns of two")
            << Frames{{"A", QRectF(0, 0, 100, 100)},
                      {"B", QRectF(110, 0, 100, 100)},
                      {"C", QRectF(0, 110, 100, 100)},
                      {"D", QRectF(110, 110, 100, 100)}}
            << QStringList{"A", "B", "C", "D"} << (QStringList{"A/C", "A|B", "B/D", "C|D"} + edges);
    }
    // One 400 by 300 boundary serves all rows, since ids alone are compared here.
    void gutterIds() {
        QFETCH(Frames, frames);
        QFETCH(QStringList, order);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(LaneStore::gutters(frames, order, QRectF(0, 0, 400, 300))), expected);
    }

    void twoCardsSideBySide() {
        const QList<Gutter> gutters = LaneStore::gutters(
            {{"A", QRectF(0, 0, 100, 300)}, {"B", QRectF(112, 0, 100, 300)}}, {"A", "B"}, QRectF(0, 0, 212, 300));
        // One gutter between the cards and four edges.
        QCOMPARE(gutters.size(), 5);
        // The gutter fills the gap from A's right side at 100 to B's left side at 112, with its
        // point in the middle at 106. Inserting at 1 puts a card after A and before B.
        QCOMPARE(gutters[0], (Gutter{"A|B",
                                     {Gutter::Placement::between, "A", "B"},
                                     QRectF(100, 0, 12, 300),
                                     QPointF(106, 150),
                                     Gutter::Axis::vertical,
                                     1}));
        QCOMPARE(gutters[1], (Gutter{"edge.left",
                                     {Gutter::Placement::leftOf, "A", {}},
                                     QRectF(0, 0, 10, 300),
                                     QPointF(11, 150),
                                     Gutter::Axis::vertical,
                                     0}));
        // The strip is the last 10 units inside the bounds, from 212 - 10 = 202, and its point
        // sits one unit further in, at 201. It refers to the last card, so a new card goes to
        // index 2.
        QCOMPARE(gutters[2], (Gutter{"edge.right",
                                     {Gutter::Placement::rightOf, "B", {}},
                                     QRectF(202, 0, 10, 300),
                                     QPointF(201, 150),
                                     Gutter::Axis::vertical,
                                     2}));
        QCOMPARE(gutters[3], (Gutter{"edge.top",
                                     {Gutter::Placement::above, "A", {}},
                                     QRectF(0, 0, 212, 10),
                                     QPointF(106, 11),
                                     Gutter::Axis::horizontal,
                                     0}));
        // Like the right edge this refers to the last card, B, although both cards touch the
        // bottom.
        QCOMPARE(gutters[4], (Gutter{"edge.bottom",
                                     {Gutter::Placement::below, "B", {}},
                                     QRectF(0, 290, 212, 10),
                                     QPointF(106, 289),
                                     Gutter::Axis::horizontal,
                                     2}));
    }

    // Touching cards give a zero-width gutter that no point hits; a corner hits the left
    // edge before the top one; the insert index of the last card's edges is the card count.
    void hitTesting() {
        const QList<Gutter> gutters = LaneStore::gutters(
            {{"A", QRectF(0, 0, 100, 300)}, {"B", QRectF(100, 0, 100, 300)}}, {"A", "B"}, QRectF(0, 0, 200, 300));
        QCOMPARE(gutters[0].id, QStringLiteral("A|B"));
        QCOMPARE(gutters[0].rect.width(), 0.0);
        QVERIFY(!LaneStore::gutter(gutters, QPointF(100, 150)));
        // The point is in the left strip and in the top strip, both 10 deep, and the left one
        // comes first in the list.
        QCOMPARE(LaneStore::gutter(gutters, QPointF(2, 2))->id, QStringLiteral("edge.left"));
        // This x is also where the empty A|B gutter lies, which must not take the hit from the
        // bottom strip.
        QCOMPARE(LaneStore::gutter(gutters, QPointF(100, 295))->id, QStringLiteral("edge.bottom"));
        QCOMPARE(LaneStore::gutter(gutters, QPointF(100, 295))->insertIndex, 2);
        QVERIFY(!LaneStore::gutter(gutters, QPointF(200, 150)));  // the right edge is outside
        QVERIFY(!LaneStore::gutter(gutters, QPointF(50, 150)));
    }
};

// The moc output included below has to follow the class, because it defines the meta-object code
// of a Q_OBJECT class that exists only in this source file.
ORMIVA_TEST_GUILESS_MAIN(GridGuttersTest)
#include "grid_gutters_test.moc"
