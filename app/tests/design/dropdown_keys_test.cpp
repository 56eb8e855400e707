#include <QtTest>

#include "design/DropdownScope.h"
#include "foundation/KeyboardInput.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// A text field has keyboard focus behind the open menu, as in a search field that
// opened a menu of suggestions; a button follows it in the focus chain.
const QByteArray kScene = R"qml(
import QtQuick
import QtQuick.Controls
import Ormiva

Window {
    id: window
    width: 600
    height: 500

    property bool wrap: false
    property string ran: ""
    property int restores: 0
    property int otherClicks: 0

    function listItems() {
        return [
            { id: "cap", title: "Caption", section: true },
            { id: "a", title: "A", action: () => window.ran += "A" },
            { id: "div", divider: true },
            { id: "b", title: "B", action: () => window.ran += "B" },
            { id: "w", title: "Wrap", toggle: { isOn: window.wrap, set: (on) => window.wrap = on } },
            { id: "c", title: "C", disabled: true, action: () => window.ran += "C" }
        ]
    }
    function gridItems() {
        const items = []
        for (let i = 0; i < 10; ++i)
            items.push({ id: "g" + i, title: "G" + i, action: () => window.ran += "G" + i })
        return items
    }
    function openList(restoring) {
        host.controller.open(Qt.rect(20, 60, 200, 24), listItems(), 240, undefined, "list",
                             () => listItems(), restoring ? () => window.restores++ : null, 1)
    }
    function openGrid() {
        host.controller.open(Qt.rect(20, 60, 200, 24), gridItems(), 240, "Grid", "grid", null, null, 4)
    }

    DropdownHost {
        id: host
        objectName: "host"
        anchors.fill: parent

        TextField {
            objectName: "field"
            x: 20; y: 20; width: 200
            focus: true
        }
        QVButtonStyle {
            objectName: "other"
            x: 400; y: 20
            text: "Other"
            onClicked: window.otherClicks++
        }
        Dropdown {
            objectName: "trigger"
            x: 300; y: 20
            style: "secondaryButton"
            text: "Open"
            items: [{ id: "x", title: "X", action: () => window.ran += "X" },
                    { id: "y", title: "Y", disabled: true }]
        }
    }
}
)qml";

}  // namespace

class DropdownKeysTest : public QObject {
    Q_OBJECT

    QmlScene scene;
    QQuickWindow* window = nullptr;
    DropdownController* dd = nullptr;
    QQuickItem* field = nullptr;

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, Qt::Key(key), modifiers);
    }
    QString fieldText() const { return field->property("text").toString(); }
    int cursor() const { return field->property("cursorPosition").toInt(); }
    void openList(bool restoring = false) {
        QMetaObject::invokeMethod(window, "openList", Q_ARG(QVariant, restoring));
        QVERIFY(dd->isOpen());
    }

private slots:
    void initTestCase() {
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        window = scene.window.get();
        dd = scene.find<DropdownScope>(QStringLiteral("host"))->controller();
        field = scene.find(QStringLiteral("field"));
    }

    void init() {
        dd->close();
        window->setProperty("ran", QString());
        window->setProperty("restores", 0);
        window->setProperty("wrap", false);
        field->setProperty("text", QStringLiteral("ab"));
        field->setProperty("cursorPosition", 2);
        field->forceActiveFocus();
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(cursor(), 2);
    }

    // Up and Down move the highlight and never reach the field; Left, Right and
    // letters do, as the menu is a list.
    void listKeysWithTheFieldFocused() {
        openList();
        QCOMPARE(dd->selectedIndex(), 1);
        key(Qt::Key_Down);
        QCOMPARE(dd->selectedIndex(), 3);
        key(Qt::Key_Down);
        QCOMPARE(dd->selectedIndex(), 4);
        key(Qt::Key_Down);
        QCOMPARE(dd->selectedIndex(), 1);
        key(Qt::Key_Up);
        QCOMPARE(dd->selectedIndex(), 4);
        QCOMPARE(cursor(), 2);

        key(Qt::Key_Left);
        QCOMPARE(cursor(), 1);
        key(Qt::Key_Right);
        QCOMPARE(cursor(), 2);
        QCOMPARE(dd->selectedIndex(), 4);
        QTest::keyClick(window, Qt::Key_C);
        QCOMPARE(fieldText(), QStringLiteral("abc"));
        QVERIFY(dd->isOpen());
        QVERIFY(field->hasActiveFocus());
    }

    // Return on a switch flips it through its set action and the menu, rebuilt, stays open.
    void returnOnASwitchKeepsTheMenuOpen() {
        openList(true);
        key(Qt::Key_Up);
        QCOMPARE(dd->selectedIndex(), 4);
        key(Qt::Key_Return);
        QVERIFY(window->property("wrap").toBool());
        QVERIFY(dd->isOpen());
        QVERIFY(dd->items().at(4).toggle->isOn);
        QCOMPARE(dd->selectedIndex(), 4);
        key(Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(!window->property("wrap").toBool());
        QVERIFY(dd->isOpen());
        QCOMPARE(window->property("restores").toInt(), 0);
        QCOMPARE(fieldText(), QStringLiteral("ab"));
    }

    void returnRunsTheRowAfterClosing() {
        openList(true);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QVERIFY(!dd->isOpen());
        QCOMPARE(window->property("ran").toString(), QStringLiteral("B"));
        QCOMPARE(window->property("restores").toInt(), 1);
        // Closed: keys are the field's again.
        key(Qt::Key_Left);
        QCOMPARE(cursor(), 1);
        key(Qt::Key_Return);
        QCOMPARE(window->property("ran").toString(), QStringLiteral("B"));
    }

    // Tab is not the menu's: focus moves on while the menu stays open, Shift+Tab
    // (Backtab) comes back; closing then gives focus back once.
    void tabMovesFocusAndClosingRestoresItOnce() {
        QQuickItem* other = scene.find(QStringLiteral("other"));
        openList();
        KeyboardInput::shared().setNavigating(false);
        key(Qt::Key_Tab);
        QVERIFY(KeyboardInput::shared().navigating());
        QTRY_VERIFY(!field->hasActiveFocus());
        QVERIFY(dd->isOpen());
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(dd->isOpen());

        key(Qt::Key_Tab);
        QTRY_VERIFY(!field->hasActiveFocus());
        key(Qt::Key_Escape);
        QVERIFY(!dd->isOpen());
        QVERIFY(field->hasActiveFocus());
        other->forceActiveFocus();
        key(Qt::Key_Escape);
        QVERIFY(other->hasActiveFocus());

        openList(true);
        key(Qt::Key_Escape);
        dd->close();
        key(Qt::Key_Escape);
        QCOMPARE(window->property("restores").toInt(), 1);
    }

    void modifiersPassKeysOn() {
        openList();
        key(Qt::Key_Down, Qt::ControlModifier);
        key(Qt::Key_Up, Qt::AltModifier);
        key(Qt::Key_Down, Qt::MetaModifier);
        QCOMPARE(dd->selectedIndex(), 1);
        key(Qt::Key_Return, Qt::ControlModifier);
        key(Qt::Key_Escape, Qt::AltModifier);
        QVERIFY(dd->isOpen());
        QCOMPARE(window->property("ran").toString(), QString());
        // Shift does not stop the menu.
        key(Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(dd->selectedIndex(), 3);
        key(Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(!dd->isOpen());
    }

    void leftAndRightMoveOnlyInAGrid() {
        QMetaObject::invokeMethod(window, "openGrid");
        QCOMPARE(dd->selectedIndex(), 0);
        key(Qt::Key_Left);
        QCOMPARE(dd->selectedIndex(), 9);
        key(Qt::Key_Down);
        QCOMPARE(dd->selectedIndex(), 3);
        key(Qt::Key_Right);
        QCOMPARE(dd->selectedIndex(), 4);
        key(Qt::Key_Up);
        QCOMPARE(dd->selectedIndex(), 0);
        QCOMPARE(cursor(), 2);
        key(Qt::Key_Return);
        QCOMPARE(window->property("ran").toString(), QStringLiteral("G0"));
        QVERIFY(!dd->isOpen());
    }

    // The menu takes keys of its own window only.
    void keysOfAnotherWindowPassOn() {
        QmlScene other;
        QVERIFY2(other.load("import QtQuick\nimport QtQuick.Controls\nWindow { width: 200; height: 100; "
                            "TextField { objectName: \"otherField\"; focus: true; text: \"xy\" } }"),
                 qPrintable(other.error));
        openList();
        QQuickItem* otherField = other.find(QStringLiteral("otherField"));
        QTest::keyClick(other.window.get(), Qt::Key_Down);
        QTest::keyClick(other.window.get(), Qt::Key_Left);
        QCOMPARE(dd->selectedIndex(), 1);
        QCOMPARE(otherField->property("cursorPosition").toInt(), 1);
        QTest::keyClick(other.window.get(), Qt::Key_Escape);
        QVERIFY(dd->isOpen());
    }

    // Opening again replaces the menu and its key handling: one Down, one step.
    void reopeningKeepsOneKeyMonitor() {
        openList();
        openList();
        openList();
        key(Qt::Key_Down);
        QCOMPARE(dd->selectedIndex(), 3);
    }

    // A click on a trigger leaves the keyboard in the field being typed in, while the menu is
    // open and after it closes. A trigger reached with Tab and opened from the keyboard gets the
    // focus back when its menu closes, and shows its ring while navigating.
    void aClickedTriggerLeavesTheKeyboardInTheField() {
        auto* trigger = scene.find(QStringLiteral("trigger"));
        auto* button = qvariant_cast<QQuickItem*>(trigger->property("button"));
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(trigger));
        QVERIFY(dd->isOpen());
        QCOMPARE(dd->menuFrameIn(window->width(), window->height()).topLeft(),
                 trigger->mapToScene(QPointF(0, trigger->height() + 8)));
        QVERIFY(field->hasActiveFocus());
        key(Qt::Key_Down);
        QCOMPARE(dd->selectedIndex(), 0);
        key(Qt::Key_Escape);
        QVERIFY(!dd->isOpen());
        QVERIFY(field->hasActiveFocus());
        key(Qt::Key_Space);
        key(Qt::Key_C);
        QCOMPARE(fieldText(), QStringLiteral("ab c"));
        QVERIFY(!dd->isOpen());

        button->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        QVERIFY(dd->isOpen());
        key(Qt::Key_Escape);
        QVERIFY(!dd->isOpen());
        QVERIFY(button->hasActiveFocus());
        QVERIFY(KeyboardInput::shared().navigating());
    }

    // A click outside the menu only closes it; a click on a disabled row keeps it open.
    void clicksAroundTheMenu() {
        openList();
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(scene.find(QStringLiteral("other"))));
        QVERIFY(!dd->isOpen());
        QCOMPARE(window->property("otherClicks").toInt(), 0);

        openList();
        const QRectF menu = dd->menuFrameIn(window->width(), window->height());
        // Rows: padding 4, caption 22, A 30, divider 8, B 30, Wrap 30, C 30, gaps of 2.
        const qreal disabledRowMiddle = menu.top() + 4 + 22 + 2 + 30 + 2 + 8 + 2 + 30 + 2 + 30 + 2 + 15;
        QTest::mouseClick(window, Qt::LeftButton, {}, QPointF(menu.left() + 40, disabledRowMiddle).toPoint());
        QVERIFY(dd->isOpen());
        QCOMPARE(window->property("ran").toString(), QString());
        // Pointing at a row highlights it; Return then runs that row.
        const qreal rowBMiddle = menu.top() + 4 + 22 + 2 + 30 + 2 + 8 + 2 + 15;
        QTest::mouseMove(window, QPointF(menu.left() + 40, rowBMiddle).toPoint());
        QTRY_COMPARE(dd->selectedIndex(), 3);
        key(Qt::Key_Return);
        QCOMPARE(window->property("ran").toString(), QStringLiteral("B"));
        QVERIFY(field->hasActiveFocus());
    }
};

ORMIVA_TEST_MAIN(DropdownKeysTest)
#include "dropdown_keys_test.moc"
