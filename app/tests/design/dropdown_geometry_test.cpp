/*
 * Opens menus in a real QML window and checks that what is laid out there agrees with the sizes
 * and places DropdownController computes. One scene, loaded in initTestCase(), serves all the
 * tests: they open a menu on the host's controller, wait for its items where they read geometry,
 * and compare. cleanup() closes the menu after each test, and tests that resize the window set it
 * back to 1000 by 700, the size the others count on.
 */
#include <QQuickItem>
#include <QtTest>

#include "design/DropdownScope.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

const QByteArray kHost = R"qml(
import QtQuick
import Ormiva

Window {
    width: 1000
    height: 700
    DropdownHost { objectName: "host"; anchors.fill: parent }
}
)qml";

DropdownItem row(const QString& title) {
    DropdownItem item;
    item.id = title;
    item.title = title;
    return item;
}

// Takes the item by value, so the one passed in stays as it was; the divider can thus be a row
// itself and also the base of the row that is both divider and caption.
DropdownItem with(DropdownItem item, const std::function<void(DropdownItem&)>& change) {
    change(item);
    return item;
}

QList<DropdownItem> plainRows(int count) {
    QList<DropdownItem> items;
    for (int i = 0; i < count; ++i) items.append(row(QStringLiteral("Row %1").arg(i)));
    return items;
}

}  // namespace

class DropdownGeometryTest : public QObject {
    Q_OBJECT

    QmlScene scene;
    // Borrowed from the host's scope in initTestCase() and not owned here; it is usable only while
    // the scene is loaded.
    DropdownController* dd = nullptr;

    // Waits until the host item has taken the new height, as layout can trail the window's resize.
    // The width is not waited for; callers here keep it at 1000.
    void resizeHost(int width, int height) {
        scene.window->resize(width, height);
        QTRY_COMPARE(scene.find(QStringLiteral("host"))->height(), qreal(height));
    }

    // Looked up at each call rather than stored. After open(), tests wait with
    // QTRY_VERIFY(scroll()) before they read the frame.
    QQuickItem* menu() const { return scene.find(QStringLiteral("dropdownMenu")); }
    QQuickItem* scroll() const { return scene.find(QStringLiteral("dropdownScroll")); }

    QRectF menuFrame() const {
        QQuickItem* item = menu();
        return QRectF(item->x(), item->y(), item->width(), item->height());
    }

private slots:
    void initTestCase() {
        QVERIFY2(scene.load(kHost), qPrintable(scene.error));
        dd = scene.find<DropdownScope>(QStringLiteral("host"))->controller();
    }

    void cleanup() { dd->close(); }

    // The list lays its rows out at the heights the controller sums, so the menu's
    // frame fits its rows exactly.
    void listContentMatchesTheComputedHeight_data() {
        QTest::addColumn<QList<DropdownItem>>("items");
        QTest::addColumn<bool>("hasHeader");
        const DropdownItem caption = with(row("Recent"), [](auto& i) { i.section = true; });
        const DropdownItem divider = with(row(""), [](auto& i) { i.divider = true; });
        const DropdownItem both = with(divider, [](auto& i) { i.section = true; });
        const DropdownItem detailed = with(row("Merge"), [](auto& i) { i.detail = QStringLiteral("into main"); });
        const DropdownItem emptyDetail = with(row("Empty"), [](auto& i) { i.detail = QString(); });
        const DropdownItem rich = with(row("Rich"), [](auto& i) {
            i.symbol = QStringLiteral("terminal");
            i.status = QStringLiteral("running");
            i.shortcut = QStringLiteral("Ctrl+T");
            i.checked = true;
            i.trailing.append({QStringLiteral("Open"), QStringLiteral("arrow.up.forward.app"), {}});
        });
        const DropdownItem switched = with(row("Wrap"), [](auto& i) { i.toggle = DropdownItem::Toggle{true, {}}; });
        const DropdownItem off = with(row("Off"), [](auto& i) {
            i.disabled = true;
            i.detail = QStringLiteral("not signed in");
        });
        QTest::newRow("one row") << QList<DropdownItem>{row("A")} << false;
        QTest::newRow("header and two rows") << plainRows(2) << true;
        QTest::newRow("empty header only") << QList<DropdownItem>{} << true;
        QTest::newRow("mixed") << QList<DropdownItem>{caption,  rich, divider, detailed,
                                                      switched, both, off,     emptyDetail}
                               << true;
        QTest::newRow("mixed, no header") << QList<DropdownItem>{detailed, divider, caption, rich, rich, off} << false;
    }

    void listContentMatchesTheComputedHeight() {
        QFETCH(QList<DropdownItem>, items);
        QFETCH(bool, hasHeader);
        const qreal computed = DropdownController::contentHeight(items, hasHeader);
        // The header text is empty but the optional is set: a header takes up its height by being
        // present, whatever its text.
        dd->open(QRectF(100, 40, 120, 24), items, 260, hasHeader ? std::optional<QString>(QString()) : std::nullopt,
                 QStringLiteral("s"), {}, {}, 1);
        QTRY_VERIFY(scroll());
        QCOMPARE(scroll()->property("contentHeight").toReal(), computed);
        // The top is the anchor's bottom plus 8: 40 + 24 + 8 = 72. The scroll view is then as high
        // as its content, so nothing is left to scroll.
        QCOMPARE(menuFrame(), QRectF(100, 72, 260, computed));
        QCOMPARE(scroll()->height(), computed);
    }

    // Beside the anchor: below when it fits, else above, always 8 inside the host.
    void placementInTheHost_data() {
        QTest::addColumn<QSize>("host");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QRectF>("frame");
        QTest::newRow("below") << QSize(1000, 700) << QRectF(100, 40, 120, 24) << 10 << QRectF(100, 72, 240, 326);
        QTest::newRow("above") << QSize(1000, 700) << QRectF(100, 600, 120, 24) << 10 << QRectF(100, 266, 240, 326);
        // Neither side has room for 326: above would start at 300 - 8 - 326 = -34, so the menu is
        // held at 8 and covers the anchor.
        QTest::newRow("top edge") << QSize(1000, 500) << QRectF(100, 300, 120, 24) << 10 << QRectF(100, 8, 240, 326);
        QTest::newRow("right edge") << QSize(1000, 700) << QRectF(950, 40, 40, 24) << 10 << QRectF(752, 72, 240, 326);
        QTest::newRow("left edge") << QSize(1000, 700) << QRectF(2, 40, 40, 24) << 10 << QRectF(8, 72, 240, 326);
        QTest::newRow("scrolls") << QSize(1000, 600) << QRectF(100, 40, 120, 24) << 40 << QRectF(100, 8, 240, 584);
    }

    void placementInTheHost() {
        QFETCH(QSize, host);
        QFETCH(QRectF, anchor);
        QFETCH(int, rows);
        QFETCH(QRectF, frame);
        resizeHost(host.width(), host.height());
        dd->open(anchor, plainRows(rows), 240, std::nullopt, QStringLiteral("s"), {}, {}, 1);
        QTRY_VERIFY(scroll());
        QCOMPARE(menuFrame(), frame);
        resizeHost(1000, 700);
    }

    // A menu taller than the host scrolls inside, just far enough to show the highlight.
    void highlightIsScrolledIntoView() {
        resizeHost(1000, 600);
        dd->open(QRectF(100, 40, 120, 24), plainRows(40), 240, std::nullopt, QStringLiteral("s"), {}, {}, 1);
        QTRY_VERIFY(scroll());
        QQuickItem* list = scroll();
        QCOMPARE(list->property("contentY").toReal(), 0.0);
        // Wraps from the first row to the last. The content is 1286 high, so that row ends at 1286
        // - 4 = 1282, above the bottom padding, and contentY becomes 1282 - 584 = 698.
        dd->moveSelection(-1);
        const qreal bottom = list->property("contentHeight").toReal() - 4;
        QCOMPARE(list->property("contentY").toReal(), bottom - 584);
        // The row before the last is already in view, so the list must not move.
        dd->moveSelection(-1);
        QCOMPARE(list->property("contentY").toReal(), bottom - 584);
        dd->moveSelection(1);
        dd->moveSelection(1);
        // The second step down wraps to the first row, whose top lies below the padding of 4. The
        // list scrolls to 4 and not to 0, as that already shows the whole row.
        QCOMPARE(list->property("contentY").toReal(), 4.0);
        resizeHost(1000, 700);
    }

    void gridIsSizedByRows() {
        QList<DropdownItem> cells = plainRows(7);
        dd->open(QRectF(100, 40, 120, 24), cells, 240, QStringLiteral("Faces"), QStringLiteral("s"), {}, {}, 3);
        QTRY_VERIFY(scene.find(QStringLiteral("dropdownGridScroll")));
        // Seven cells in three columns take three rows; with the header that is the 184 the
        // controller computes for a grid.
        QCOMPARE(menuFrame(), QRectF(100, 72, 240, 184));
    }

    void closedLayerLetsClicksThrough() {
        QQuickItem* backdrop = scene.find(QStringLiteral("dropdownBackdrop"));
        // Relies on cleanup() having closed the previous test's menu. An invisible Qt Quick item
        // gets no mouse events, which is what lets clicks reach the content behind it.
        QVERIFY(!backdrop->isVisible());
        dd->open(QRectF(100, 40, 120, 24), plainRows(1), 240, std::nullopt, QStringLiteral("s"), {}, {}, 1);
        QVERIFY(backdrop->isVisible());
    }
};

ORMIVA_TEST_MAIN(DropdownGeometryTest)
#include "dropdown_geometry_test.moc"
