/*
 * Checks how chips are laid out in wrapping rows, first through the static arrange function and
 * then through real QML items. The table compares positions and total size for given chip sizes
 * and a width. The scene then repeats the wrapping with live chips, and adds a layout without
 * chips and one without a width.
 */
#include <QtTest>

#include "sessions/ChipFlowLayout.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

using Arrangement = ChipFlowLayout::Arrangement;

// Chips of the given widths and heights in rows that wrap at the window's width.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property var sizes
    width: 310
    height: 200

    ChipRows {
        objectName: "rows"
        width: 310
        count: window.sizes.length
        chip: Rectangle {
            required property int index
            objectName: "chip" + index
            implicitWidth: window.sizes[index][0]
            implicitHeight: window.sizes[index][1]
            color: "gray"
        }
    }
    ChipRows {
        objectName: "empty"
        y: 100
        width: 310
        count: 0
    }
    ChipRows {
        objectName: "open"
        y: 150
        count: 1
        chip: Rectangle { required property int index; implicitWidth: 600; implicitHeight: 20 }
    }
}
)";

}  // namespace

// Chips in rows that wrap: the arrangement as a pure function, and the layout item placing real
// items by it.
class ChipFlowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void arrangement() {
        struct Case {
            const char* name;
            QList<QSizeF> sizes;
            qreal width;
            Arrangement expected;
        };
        // The gap is 8 both ways. In 310, a third chip of 100 would span 216 to 316, so it wraps
        // to y = 20 + 8 = 28 and the total height is 48. Ending exactly at the width still fits:
        // 100 + 8 + 100 = 208. A row is as high as its tallest chip, so after heights 20 and 28
        // the next row starts at 36. A chip wider than the width still takes its place in the row,
        // and the reported width stays the given one.
        const QList<Case> cases{
            {"no items", {}, 310, {{}, {310, 0}}},
            {"three of 100 in 310", {{100, 20}, {100, 20}, {100, 20}}, 310, {{{0, 0}, {108, 0}, {0, 28}}, {310, 48}}},
            {"two of 100 ending exactly at 208", {{100, 20}, {100, 20}}, 208, {{{0, 0}, {108, 0}}, {208, 20}}},
            {"one wider than the width", {{600, 30}}, 552, {{{0, 0}}, {552, 30}}},
            {"heights 20 and 28 share a row",
             {{50, 20}, {50, 28}, {300, 10}},
             200,
             {{{0, 0}, {58, 0}, {0, 36}}, {200, 46}}},
            {"a row's first item is never moved on", {{250, 20}, {250, 20}}, 200, {{{0, 0}, {0, 28}}, {200, 48}}},
        };
        for (const Case& c : cases) QVERIFY2(ChipFlowLayout::arrange(c.sizes, c.width) == c.expected, c.name);
    }

    void placesItems() {
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"sizes", QVariantList{QVariantList{100, 20}, QVariantList{100, 28},
                                                            QVariantList{100, 20}}}}),
                 qPrintable(scene.error));
        // The wait lets the layout settle, and the checks after it rely on that. The middle chip
        // makes the first row 28 high, so the third sits at 28 + 8 = 36 and the whole is 36 + 20 =
        // 56 high.
        QTRY_COMPARE(scene.find(QStringLiteral("chip2"))->position(), QPointF(0, 36));
        QCOMPARE(scene.find(QStringLiteral("chip1"))->position(), QPointF(108, 0));
        QCOMPARE(scene.find(QStringLiteral("rows"))->height(), 56.0);
        QCOMPARE(scene.find(QStringLiteral("empty"))->height(), 0.0);
        // Without a width of its own the layout takes 552 points.
        QCOMPARE(scene.find(QStringLiteral("open"))->implicitWidth(), 552.0);
        QCOMPARE(scene.find(QStringLiteral("open"))->implicitHeight(), 20.0);
    }
};

ORMIVA_TEST_MAIN(ChipFlowLayoutTest)
#include "chip_flow_layout_test.moc"
