/*
 * Checks how a row or stack of panes divides its length, first on SplitPaneState alone and then in
 * a real QML window. The state tests set pane count, direction and length, then drag or step a
 * divider and compare the shares, mostly turned back into pixels, with figures worked out by hand.
 * Those figures rest on 8 pixels per gap and a smallest pane of 200 side by side or 120 stacked.
 * The window tests send mouse events: while the button is down only a preview line moves, and the
 * release resizes the panes.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include "design/SplitPaneState.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

QList<qreal> extentsOf(const QList<qreal>& shares, qreal available) {
    QList<qreal> result;
    for (qreal share : shares) result.append(share * available);
    return result;
}

// Lists of different sizes never match, so a missing pane fails. The 0.01 leeway lets expected
// values be written to two decimals: 484 / 3 is 161.333, given as 161.33.
bool near(const QList<qreal>& actual, const QList<qreal>& expected) {
    if (actual.size() != expected.size()) return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > 0.01) return false;
    }
    return true;
}

}  // namespace

class SplitPaneTest : public QObject {
    Q_OBJECT

private slots:
    // The before and after columns hold one extent in pixels per pane. The drag is the total
    // distance from the press, negative towards the first pane.
    void dividerMoves_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<qreal>("length");
        QTest::addColumn<int>("divider");
        QTest::addColumn<qreal>("drag");
        QTest::addColumn<QList<qreal>>("before");
        QTest::addColumn<QList<qreal>>("after");

        // 1000 less one gap of 8 leaves 992, or 496 each. Going 400 left would leave 96, so the
        // first pane stops at 200 and the other takes 792.
        QTest::newRow("two side by side, 400 left")
            << 2 << false << 1000.0 << 0 << -400.0 << QList<qreal>{496, 496} << QList<qreal>{200, 792};
        QTest::newRow("two side by side, far right")
            << 2 << false << 1000.0 << 0 << 2000.0 << QList<qreal>{496, 496} << QList<qreal>{792, 200};
        // Two gaps leave 484. Only the panes beside the divider trade length: they hold 322.67
        // together and the second keeps 120, so the first stops at 202.67 and the third is
        // untouched.
        QTest::newRow("three stacked, first 100 down")
            << 3 << true << 500.0 << 0 << 100.0 << QList<qreal>{161.33, 161.33, 161.33}
            << QList<qreal>{202.67, 120, 161.33};
        // The pair holds 292, less than twice the smallest 200, so no position suits both panes
        // and the divider stays put.
        QTest::newRow("pair too short keeps the middle")
            << 2 << false << 300.0 << 0 << 80.0 << QList<qreal>{146, 146} << QList<qreal>{146, 146};
        QTest::newRow("release without moving")
            << 2 << false << 1000.0 << 0 << 0.0 << QList<qreal>{496, 496} << QList<qreal>{496, 496};
        // The two gaps alone need 16 of the 10 pixels; the extents must then be zero, not
        // negative.
        QTest::newRow("too small for its gaps")
            << 3 << false << 10.0 << 0 << 50.0 << QList<qreal>{0, 0, 0} << QList<qreal>{0, 0, 0};
    }

    void dividerMoves() {
        QFETCH(int, count);
        QFETCH(bool, vertical);
        QFETCH(qreal, length);
        QFETCH(int, divider);
        QFETCH(qreal, drag);
        QFETCH(QList<qreal>, before);
        QFETCH(QList<qreal>, after);

        SplitPaneState split;
        split.setCount(count);
        split.setVertical(vertical);
        split.setLength(length);
        QVERIFY(near(extentsOf(split.effectiveShares(), split.available()), before));

        // The spy starts after the setup, so signals sent while setting count, direction and
        // length are not counted.
        QSignalSpy layout(&split, &SplitPaneState::layoutChanged);
        split.dragChanged(divider, drag / 2);
        split.dragChanged(divider, drag);
        // While dragging only the preview moves.
        QCOMPARE(layout.count(), 0);
        QVERIFY(near(extentsOf(split.effectiveShares(), split.available()), before));
        QCOMPARE(split.previewIndex(), divider);
        QVERIFY(near(extentsOf(split.previewShares(), split.available()), after));

        // Release turns the preview into the layout with a single signal, even in the row that
        // never moved, and an index of -1 again means no drag.
        split.dragEnded(divider, drag);
        QCOMPARE(layout.count(), 1);
        QCOMPARE(split.previewIndex(), -1);
        QVERIFY(near(extentsOf(split.effectiveShares(), split.available()), after));
    }

    void sharesAndCount() {
        SplitPaneState split;
        split.setCount(1);
        split.setLength(700);
        QCOMPARE(split.available(), 700.0);
        QVERIFY(split.dividerPositions().isEmpty());

        split.setCount(2);
        split.setLength(1000);
        // A release needs no dragChanged before it. The position is where the first pane ends, 496
        // - 100 = 396, not the middle of the gap.
        split.dragEnded(0, -100);
        const QList<qreal> stored = split.shares();
        QVERIFY(near(split.dividerPositions(), {396}));
        // A pane added: equal shares, the stored list kept until the count comes back.
        split.setCount(3);
        QVERIFY(near(split.effectiveShares(), {1.0 / 3, 1.0 / 3, 1.0 / 3}));
        split.setCount(2);
        // Compared without the leeway of near, because the stored list must come back untouched
        // rather than be worked out again.
        QCOMPARE(split.effectiveShares(), stored);
        split.setCount(3);
        // One step moves divider 1 by 24: 984 in three is 328 each, so the second pane grows to
        // 352 and the third shrinks to 304. Three stored shares now replace the two.
        split.adjust(1, 1);
        QCOMPARE(split.shares().size(), 3);
        QVERIFY(near(extentsOf(split.shares(), split.available()), {328, 352, 304}));
    }

    // A first pane that asks for a length gets it until the user resizes it, as far as the
    // other panes keep the smallest pane length; stored shares for every pane win.
    void firstPaneTakesItsPreferredLength_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<qreal>("length");
        QTest::addColumn<qreal>("preferred");
        QTest::addColumn<QList<qreal>>("extents");

        QTest::newRow("stacked, room for it") << 2 << true << 608.0 << 180.0 << QList<qreal>{180, 420};
        // 250 is available, and a full 180 would leave the other pane 70, so the first gives way
        // to 130.
        QTest::newRow("stacked, the other keeps 120") << 2 << true << 258.0 << 180.0 << QList<qreal>{130, 120};
        // 200 cannot hold two panes of 120, so the preferred length is dropped altogether.
        QTest::newRow("stacked, too short: equal") << 2 << true << 208.0 << 180.0 << QList<qreal>{100, 100};
        QTest::newRow("three side by side") << 3 << false << 1016.0 << 300.0 << QList<qreal>{300, 350, 350};
        QTest::newRow("one pane takes all") << 1 << true << 500.0 << 180.0 << QList<qreal>{500};
        QTest::newRow("nothing asked: equal") << 2 << true << 608.0 << 0.0 << QList<qreal>{300, 300};
    }
    void firstPaneTakesItsPreferredLength() {
        QFETCH(int, count);
        QFETCH(bool, vertical);
        QFETCH(qreal, length);
        QFETCH(qreal, preferred);
        QFETCH(QList<qreal>, extents);

        SplitPaneState split;
        split.setCount(count);
        split.setVertical(vertical);
        split.setLength(length);
        QSignalSpy layout(&split, &SplitPaneState::layoutChanged);
        split.setFirstPreferred(preferred);
        // Setting 0 on a fresh state changes nothing and sends no signal. The other rows send one
        // even where the extents stay the same, as with a single pane.
        QCOMPARE(layout.count(), preferred > 0 ? 1 : 0);
        QVERIFY(near(extentsOf(split.effectiveShares(), split.available()), extents));
    }

    void resizingOverridesThePreferredLength() {
        SplitPaneState split;
        split.setCount(2);
        split.setVertical(true);
        split.setLength(608);
        split.setFirstPreferred(180);
        QVERIFY(near(split.dividerPositions(), {180}));
        // The drag starts where the preferred length put the divider.
        split.dragChanged(0, 40);
        QVERIFY(near(extentsOf(split.previewShares(), split.available()), {220, 380}));
        // The release repeats the total of 40 and gives 220; were it added to the earlier update,
        // the result would be 260.
        split.dragEnded(0, 40);
        QVERIFY(near(split.dividerPositions(), {220}));
        split.setFirstPreferred(60);
        QVERIFY(near(split.dividerPositions(), {220}));
        // A pane count the stored shares do not fit brings the preferred length back.
        split.setCount(3);
        // Two gaps leave 592, and the 532 beyond the first pane is halved. The 60 set while it had
        // no effect is used now, though it is below the 120 kept for the other panes.
        QVERIFY(near(extentsOf(split.effectiveShares(), split.available()), {60, 266, 266}));
    }

    void accessibilityValues() {
        QCOMPARE(SplitMath::percentText(0.404), QStringLiteral("40 percent"));
        // Fractions are cut off, not rounded: 49.9 reads as 49. In the same way 472 / 992, which
        // is 47.58 percent, reads as 47 below.
        QCOMPARE(SplitMath::percentText(0.499), QStringLiteral("49 percent"));
        SplitPaneState split;
        split.setCount(2);
        split.setLength(1000);
        split.adjust(0, -1);
        QVERIFY(near(extentsOf(split.shares(), split.available()), {472, 520}));
        QCOMPARE(split.dividerValues(), QStringList{QStringLiteral("47 percent")});
    }

    // The real view: a drag moves only the preview line; the panes change once, on release.
    void draggingTheViewLaysOutOnRelease() {
        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlEngine* engine = view.engine();
        // Qt 6.4 does not look for modules in the resource root by itself.
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine);
        component.setData(R"(
            import QtQuick
            import Ormiva
            SplitPane {
                count: 2
                Rectangle { objectName: "left"; color: "teal" }
                Rectangle { objectName: "right"; color: "gold" }
            })",
                          QUrl(QStringLiteral("qrc:/split_pane_test.qml")));
        // The scoped pointer owns the item, as setParentItem sets only the visual parent. Declared
        // after the view, it is destroyed first, while window and engine still exist.
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* split = qobject_cast<QQuickItem*>(object.get());
        split->setParentItem(view.contentItem());
        split->setSize({1000, 300});
        view.resize(1000, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto* left = split->findChild<QQuickItem*>(QStringLiteral("left"));
        auto* right = split->findChild<QQuickItem*>(QStringLiteral("right"));
        auto* preview = split->findChild<QQuickItem*>(QStringLiteral("splitPreview"));
        QTRY_COMPARE(left->width(), 496.0);
        QCOMPARE(right->x(), 504.0);
        QCOMPARE(right->width(), 496.0);
        QVERIFY(!preview->isVisible());

        // Resting on the divider explains it, in the theme's help box.
        QTest::mouseMove(&view, QPoint(100, 150));
        // The pointer comes from over the left pane, so it enters the divider, whose gap runs from
        // 496 to 504.
        QTest::mouseMove(&view, QPoint(500, 150));
        QObject* tip = nullptr;
        QTRY_VERIFY((tip = QmlScene::shownTip(&view)));
        QCOMPARE(tip->objectName(), QStringLiteral("help"));
        QCOMPARE(QmlScene::tipText(tip), QStringLiteral("Drag to resize panes"));

        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(500, 150));
        QTest::mouseMove(&view, QPoint(400, 150));
        QTest::mouseMove(&view, QPoint(100, 150));
        QTRY_VERIFY(preview->isVisible());
        // The pointer is 400 left of the press, which would put the divider at 96; the line stops
        // at the smallest pane's 200.
        QCOMPARE(preview->x(), 200.0);
        QCOMPARE(left->width(), 496.0);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 150));
        QTRY_COMPARE(left->width(), 200.0);
        QCOMPARE(right->x(), 208.0);
        QCOMPARE(right->width(), 792.0);
        QVERIFY(!preview->isVisible());
    }

    // An item above a split reads the preview line's bounds in its own coordinates while
    // a divider is dragged, and draws the line again over the content; none after release.
    void previewLineGoesUpToItemsAbove() {
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(view.engine());
        component.setData(R"(
            import QtQuick
            import Ormiva
            Item {
                id: grid
                width: 1000
                height: 340
                property var lines: grid.SplitPreviewPreference.value
                Item {
                    y: 40
                    width: 1000
                    height: 300
                    SplitPane {
                        anchors.fill: parent
                        count: 2
                        Rectangle { color: "teal" }
                        Rectangle { color: "gold" }
                    }
                }
                Repeater {
                    model: grid.lines
                    Rectangle {
                        objectName: "redrawnPreview"
                        required property rect modelData
                        x: modelData.x
                        y: modelData.y
                        width: modelData.width
                        height: modelData.height
                        color: "red"
                    }
                }
            })",
                          QUrl(QStringLiteral("qrc:/split_preview_test.qml")));
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* grid = qobject_cast<QQuickItem*>(object.get());
        grid->setParentItem(view.contentItem());
        view.resize(1000, 340);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto lines = [&] { return grid->property("lines").toList(); };
        QVERIFY(lines().isEmpty());

        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(500, 190));
        QTest::mouseMove(&view, QPoint(400, 190));
        QTest::mouseMove(&view, QPoint(100, 190));
        QTRY_COMPARE(lines().size(), 1);
        // The split sits 40 down inside the grid, so a y of 40 shows that the bounds were
        // converted to the grid's coordinates.
        QCOMPARE(lines().first().toRectF(), QRectF(200, 40, 2, 300));
        // A Repeater places its delegates in its own parent item, so the line is a child of the
        // grid. It is looked up anew after the release because the delegate is destroyed once the
        // list empties.
        auto redrawnLine = [&]() -> QQuickItem* {
            for (QQuickItem* child : grid->childItems())
                if (child->objectName() == QLatin1String("redrawnPreview")) return child;
            return nullptr;
        };
        QQuickItem* redrawn = nullptr;
        QTRY_VERIFY((redrawn = redrawnLine()));
        QCOMPARE(redrawn->mapRectToScene(redrawn->boundingRect()), QRectF(200, 40, 2, 300));

        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 190));
        QTRY_VERIFY(lines().isEmpty());
        QTRY_VERIFY(!redrawnLine());
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in a source file;
// without it the class would have no meta-object code.
ORMIVA_TEST_MAIN(SplitPaneTest)
#include "split_pane_test.moc"
