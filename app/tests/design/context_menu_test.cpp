/*
 * Sends mouse and key events to a QML row that has a context menu, then reads the outcome from the
 * host's DropdownController and from counters on the window. All tests share one loaded scene, and
 * init() closes the menu and resets the window's properties before each of them. The view under
 * the row tells claimed presses from passed ones: a press that the menu takes must leave
 * pressesBeneath unchanged. Keyboard navigation is state of the whole process and is not reset by
 * init().
 */
#include <QtTest>

#include "design/DropdownScope.h"
#include "foundation/KeyboardInput.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// A row with its own button carries a context menu; under it lies a view that
// counts every press reaching it.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 600
    height: 400

    property bool pinned: false
    property bool empty: false
    property int buttonClicks: 0
    property int pressesBeneath: 0
    property string ran: ""

    DropdownHost {
        objectName: "host"
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: window.pressesBeneath++
        }

        Rectangle {
            objectName: "row"
            x: 50; y: 50; width: 300; height: 40
            color: "gray"

            QVButtonStyle {
                objectName: "rowButton"
                x: 200; y: 5
                text: "Go"
                onClicked: window.buttonClicks++
            }

            QVContextMenuModifier {
                objectName: "modifier"
                menuWidth: 200
                header: "Row"
                items: () => window.empty ? [] : [
                    { id: "pin", title: window.pinned ? "Unpin" : "Pin", action: () => window.ran = "pin" },
                    { id: "del", title: "Delete", danger: true, action: () => window.ran = "delete" }
                ]
            }
        }
    }
}
)qml";

}  // namespace

class ContextMenuTest : public QObject {
    Q_OBJECT

    QmlScene scene;
    // Both pointers are set by initTestCase() and point into the loaded scene, so they are valid
    // only as long as it is.
    QQuickWindow* window = nullptr;
    DropdownController* dd = nullptr;

    // The row lies at (50, 50) in a host that fills the window, so window and host coordinates
    // agree: inRow(30, 10) is (80, 60) in both.
    QPoint inRow(int x, int y) const { return QPoint(50 + x, 50 + y); }

private slots:
    void initTestCase() {
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        window = scene.window.get();
        dd = scene.find<DropdownScope>(QStringLiteral("host"))->controller();
    }

    void init() {
        // A menu left open by the test before would falsify the isOpen() checks.
        dd->close();
        window->setProperty("pinned", false);
        window->setProperty("empty", false);
        window->setProperty("buttonClicks", 0);
        window->setProperty("pressesBeneath", 0);
        window->setProperty("ran", QString());
    }

    // The counts also show that the button keeps its press to itself: after one click on it and
    // one on the bare row, pressesBeneath is 1, not 2.
    void plainClicksReachTheViewBeneath() {
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(scene.find(QStringLiteral("rowButton"))));
        QCOMPARE(window->property("buttonClicks").toInt(), 1);
        QTest::mouseClick(window, Qt::LeftButton, {}, inRow(20, 20));
        QCOMPARE(window->property("pressesBeneath").toInt(), 1);
        QTest::mouseClick(window, Qt::MiddleButton, {}, inRow(20, 20));
        QCOMPARE(window->property("pressesBeneath").toInt(), 2);
        QVERIFY(!dd->isOpen());
    }

    // Right click and Control-click open the same menu at the pointer, in host coordinates.
    void rightAndControlClickOpenAtThePointer_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers();
        QTest::newRow("control") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier);
    }

    void rightAndControlClickOpenAtThePointer() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QTest::mouseClick(window, button, modifiers, inRow(30, 10));
        QVERIFY(dd->isOpen());
        // The anchor is a rectangle without size because the menu belongs to a point: 50 + 30 = 80
        // and 50 + 10 = 60.
        QCOMPARE(dd->anchor(), QRectF(80, 60, 0, 0));
        QCOMPARE(dd->menuWidth(), 200.0);
        QCOMPARE(dd->headerValue().toString(), QStringLiteral("Row"));
        QCOMPARE(dd->gridColumns(), 1);
        QCOMPARE(dd->items().at(0).title, QStringLiteral("Pin"));
        // The opening press is claimed, also when it is a left press with Control held, which
        // would otherwise count beneath.
        QCOMPARE(window->property("pressesBeneath").toInt(), 0);
        QCOMPARE(window->property("buttonClicks").toInt(), 0);
        // The controller is open at once, but the menu item may become visible only after further
        // events, so this polls.
        QTRY_VERIFY(scene.find(QStringLiteral("dropdownMenu"))->isVisible());
        // The menu's left edge is at the pointer and its top is 8 below it: 60 + 8 = 68.
        QCOMPARE(scene.find(QStringLiteral("dropdownMenu"))->position(), QPointF(80, 68));
    }

    void rightClickOutsideTheViewOpensNothing() {
        // The row covers x 50 to 350 and y 50 to 90, so this point is over the view beneath alone.
        QTest::mouseClick(window, Qt::RightButton, {}, QPoint(450, 300));
        QVERIFY(!dd->isOpen());
        QCOMPARE(window->property("pressesBeneath").toInt(), 1);
    }

    // The click is claimed even when there is nothing to show.
    void emptyItemsOpenNothing() {
        window->setProperty("empty", true);
        QTest::mouseClick(window, Qt::RightButton, {}, inRow(30, 10));
        QVERIFY(!dd->isOpen());
        QCOMPARE(window->property("pressesBeneath").toInt(), 0);
    }

    // The items are given as a function, so the title follows pinned as it is at each click; a
    // list built once would still say Pin the second time.
    void itemsShowTheStateAtTheClick() {
        QTest::mouseClick(window, Qt::RightButton, {}, inRow(30, 10));
        QCOMPARE(dd->items().at(0).title, QStringLiteral("Pin"));
        dd->close();
        window->setProperty("pinned", true);
        QTest::mouseClick(window, Qt::RightButton, {}, inRow(30, 10));
        QCOMPARE(dd->items().at(0).title, QStringLiteral("Unpin"));
    }

    // Right-clicking hides every ring; after the menu the view has focus and, once
    // navigating by keys again, its ring.
    void focusComesBackToTheView() {
        auto* modifier = scene.find(QStringLiteral("modifier"));
        // Switched on first, so that the check after the click proves that the click switched it
        // off.
        KeyboardInput::shared().setNavigating(true);
        QTest::mouseClick(window, Qt::RightButton, {}, inRow(30, 10));
        QVERIFY(!KeyboardInput::shared().navigating());
        // One Down is enough to reach Delete, the second entry, and Return runs it. The arrow key
        // is also what switches navigation back on for the ring check below.
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(window->property("ran").toString(), QStringLiteral("delete"));
        QVERIFY(modifier->hasActiveFocus());
        QVERIFY(KeyboardInput::shared().navigating());
        // Only direct children are searched, so that a ring belonging to a nested control is not
        // taken for the modifier's own.
        auto* ring = modifier->findChild<QQuickItem*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly);
        QVERIFY(ring && ring->isVisible());
        // Focus and ring are separate: a click elsewhere ends keyboard navigation and hides the
        // ring, yet the modifier keeps the focus.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(450, 300));
        QVERIFY(!ring->isVisible());
        QVERIFY(modifier->hasActiveFocus());
    }
};

ORMIVA_TEST_MAIN(ContextMenuTest)
#include "context_menu_test.moc"
