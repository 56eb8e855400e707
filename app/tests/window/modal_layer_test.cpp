/*
 * Loads one small QML window holding a modal layer over a click-counting area, then drives it with
 * property writes, keys and mouse clicks. The window's two counters, one for dismiss signals and
 * one for clicks that fall through, are what the tests read to see where input went. The scene is
 * loaded once and shared, so presentation, sizes and counts carry over from test to test. Each
 * test therefore sets the presented state first and compares counts with a value taken at its
 * start.
 */
#include <QtTest>

#include "design/DropdownController.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

// The in-window sheet in a real scene: its card's size, and what dismisses it.
class ModalLayerTest : public QObject {
    Q_OBJECT

    QmlScene scene_;

    QQuickItem* layer() const { return scene_.find(QStringLiteral("layer")); }
    QQuickItem* card() const { return scene_.find(QStringLiteral("modalCard")); }
    int dismissals() const { return scene_.window->property("dismissals").toInt(); }
    void present(bool shown) const { layer()->setProperty("isPresented", shown); }

private slots:
    void initTestCase() {
        // The sheet is 700 high in a 600 high window, so the height cap applies from the start.
        // The dismiss handler only counts and leaves isPresented alone, so the layer stays up and
        // one test can dismiss it several times.
        QVERIFY2(scene_.load(R"(
            import QtQuick
            import QtQuick.Controls
            import Ormiva
            Window {
                id: root
                width: 800; height: 600
                property int dismissals: 0
                property int underneath: 0
                MouseArea { anchors.fill: parent; onClicked: root.underneath += 1 }
                ModalLayer {
                    objectName: "layer"
                    anchors.fill: parent
                    onDismiss: root.dismissals += 1
                    Rectangle {
                        objectName: "sheet"
                        width: 300; height: 700; color: "teal"
                        TextField { objectName: "field"; width: 200 }
                    }
                }
            })"),
                 qPrintable(scene_.error));
    }

    // Capped at the window's height less 64 points, centred, or 32 points from the top.
    void theCardFitsTheWindow() {
        present(true);
        // 600 - 64 = 536, less than the sheet's 700, so the card takes the cap.
        QCOMPARE(layer()->property("modalAvailableHeight").toReal(), 536.0);
        QCOMPARE(card()->height(), 536.0);
        QCOMPARE(card()->width(), 300.0);
        QQuickItem* sheet = scene_.find(QStringLiteral("sheet"));
        sheet->setHeight(200);
        QCOMPARE(card()->height(), 200.0);
        // Centred: (600 - 200) / 2 = 200.
        QCOMPARE(card()->y(), 200.0);
        layer()->setProperty("alignment", QStringLiteral("top"));
        QCOMPARE(card()->y(), 32.0);
        // Alignment and sheet height go back to their starting values here, since the next tests
        // use the same scene.
        layer()->setProperty("alignment", QStringLiteral("center"));
        sheet->setHeight(700);
        // 40 - 64 would be -24; the available height stops at 0 instead.
        scene_.window->resize(800, 40);
        QTRY_COMPARE(layer()->property("modalAvailableHeight").toReal(), 0.0);
        scene_.window->resize(800, 600);
        QTRY_COMPARE(card()->height(), 536.0);
    }

    // Escape and clicks outside the card (left or right) dismiss; clicks and typing inside do
    // not; with one of the card's menus open, Escape and an outside click close only the menu.
    void escapeAndOutsideClicksDismiss() {
        present(true);
        const int before = dismissals();
        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {}, QmlScene::centre(card()));
        QQuickItem* field = scene_.find(QStringLiteral("field"));
        // This click gives the field the keyboard; the typing below depends on it.
        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {}, QmlScene::centre(field));
        QmlScene::type(scene_.window.get(), QStringLiteral("ab"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("ab"));
        QCOMPARE(dismissals(), before);

        auto* dropdown = layer()->property("dropdown").value<DropdownController*>();
        QVERIFY(dropdown);
        DropdownItem entry;
        entry.id = QStringLiteral("one");
        entry.title = QStringLiteral("One");
        dropdown->open(QRectF(300, 100, 20, 20), {entry}, 200, std::nullopt, dropdown->newSource(), {}, {}, 1);
        QVERIFY(dropdown->isOpen());
        // The open menu takes the first Escape, so the count stays put; the second one finds no
        // menu and reaches the layer.
        QTest::keyClick(scene_.window.get(), Qt::Key_Escape);
        QVERIFY(!dropdown->isOpen());
        QCOMPARE(dismissals(), before);
        QTest::keyClick(scene_.window.get(), Qt::Key_Escape);
        QCOMPARE(dismissals(), before + 1);

        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(scene_.window.get(), Qt::RightButton, {}, QPoint(790, 590));
        // One Escape plus two clicks. The card spans 250 to 550 across and 32 to 568 down, so both
        // corner points lie outside it.
        QCOMPARE(dismissals(), before + 3);

        // Hidden while a menu is open: the menu closes with it.
        dropdown->open(QRectF(300, 100, 20, 20), {entry}, 200, std::nullopt, dropdown->newSource(), {}, {}, 1);
        present(false);
        QVERIFY(!dropdown->isOpen());
    }

    // Not presented, the layer lets every click through.
    void aHiddenLayerTakesNoClicks() {
        present(false);
        const int under = scene_.window->property("underneath").toInt();
        // The window's centre, which the card would cover if it were shown.
        QTest::mouseClick(scene_.window.get(), Qt::LeftButton, {}, QPoint(400, 300));
        QCOMPARE(scene_.window->property("underneath").toInt(), under + 1);
        QVERIFY(!card()->isVisible());
    }
};

ORMIVA_TEST_MAIN(ModalLayerTest)
#include "modal_layer_test.moc"
