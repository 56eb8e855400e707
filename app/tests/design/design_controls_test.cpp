/*
 * Works the kit's controls in one QML scene and checks focus rings, stepper bounds, the two-step
 * delete, badges, sizes and motion. Tests find items by objectName, click or press keys, and read
 * back properties or the window's counters. Desktop settings go into desktop_, and the QV built on
 * it hands them to the views, so both must exist before the scene loads. There is no reset between
 * tests: the scene, the desktop settings and the keyboard navigation state carry over, so a new or
 * moved test must leave the values that later ones start from.
 */
#include <QtTest>

#include "design/DesktopAppearance.h"
#include "design/QV.h"
#include "design/StepperRules.h"
#include "design/Theme.h"
#include "foundation/KeyboardInput.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// The tests rely on the starting values here: the stepper stands at its upper bound, the toggle is
// off and moving is false, so nothing animates. Second directly follows first because the Tab test
// steps from one to the other.
const QByteArray kScene = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 700
    height: 400

    property bool moving: false
    property int chipClicks: 0
    property int destroyed: 0
    property int secondClicks: 0

    Column {
        x: 10; y: 10
        spacing: 10

        Row {
            spacing: 8
            QVButtonStyle { objectName: "first"; text: "First" }
            QVButtonStyle { objectName: "second"; text: "Second"; onClicked: window.secondClicks++ }
            QVButtonStyle { objectName: "disabled"; text: "Off"; kind: "primary"; enabled: false }
            Chip { objectName: "chip"; title: "Chip"; onClicked: window.chipClicks++ }
            Item {
                objectName: "flagged"
                width: 30; height: 20
                property bool flag: false
                ControlFocus { focused: parent.flag }
            }
            QVToggle { objectName: "toggle" }
        }
        Row {
            spacing: 8
            QVStepper { objectName: "stepper"; from: 8; to: 20; step: 1; value: 20; title: "Font Size" }
            InlineDestructiveAction {
                objectName: "destructive"
                title: "Delete"
                confirmation: "Delete for good"
                onAction: window.destroyed++
            }
        }
        Row {
            spacing: 8
            CountBadge { objectName: "badge18"; count: 18 }
            CountBadge { objectName: "badge11"; count: 11 }
            CountBadge { objectName: "badgeNegative"; count: -3 }
            CountBadge { objectName: "badgeLarge"; count: 1234567 }
            QVIcon { objectName: "brandIcon"; name: "brand:claude"; size: 20 }
            QVIcon { objectName: "symbolIcon"; name: "terminal"; size: 20 }
            QVIcon { objectName: "unknownBrand"; name: "brand:nothing"; size: 20 }
            BrandTile { objectName: "claudeTile"; engine: "claudeCode"; symbol: "brand:claude"; size: 28 }
            BrandTile { objectName: "codexTile"; engine: "codex"; symbol: "brand:openai"; size: 28 }
        }
        Row {
            spacing: 8
            StatusDot {
                id: dot
                objectName: "pulsingDot"
                color: "green"
                PulseModifier { objectName: "pulse"; target: dot; active: window.moving }
            }
            Text {
                id: label
                objectName: "shimmerLabel"
                text: "Thinking about the change"
                font: QV.Font.label
                color: "red"
                ShimmerModifier { target: label; active: window.moving; base: "#777777" }
            }
        }
        RowChrome { objectName: "row0"; width: 200; Text { objectName: "row0Text"; text: "Row" } }
        RowChrome { objectName: "row16"; width: 200; indent: 16; Text { objectName: "row16Text"; text: "Row" } }
        PanelHeader { objectName: "panel"; height: 36; Text { text: "Tall"; font.pixelSize: 40 } }
    }
}
)qml";

// Searches at any depth and gives null when there is no ring. Callers use the result directly, so
// they must pass a control that has one.
QQuickItem* ringOf(QQuickItem* control) { return control->findChild<QQuickItem*>(QStringLiteral("focusRing")); }

}  // namespace

class DesignControlsTest : public QObject {
    Q_OBJECT

    DesktopAppearance desktop_;
    // Gets a pointer to desktop_. Members are destroyed in reverse order of declaration, so the
    // scene goes first, then the tokens, then the desktop settings; keep them in this order.
    std::unique_ptr<QV> tokens_;
    QmlScene scene;
    // Owned by scene and null until initTestCase() has loaded it.
    QQuickWindow* window = nullptr;

    QQuickItem* item(const char* name) const { return scene.find(QString::fromLatin1(name)); }
    // After the last change is laid out, and spaced out so that two clicks in a
    // row are not a double click.
    void click(QQuickItem* target) {
        // Lets pending layout finish before the centre is computed, so a target that has just
        // moved or changed its width is hit where it lies now. The 500 in the click is a delay in
        // milliseconds.
        QTest::qWait(50);
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(target), 500);
    }

private slots:
    void initTestCase() {
        // Motion is reduced by the desktop; the tokens the views read follow it.
        tokens_ = std::make_unique<QV>(&desktop_);
        QVERIFY2(scene.load(kScene), qPrintable(scene.error));
        window = scene.window.get();
    }

    // No ring until Tab or an arrow key; any click hides every ring; other keys
    // leave navigation as it is.
    void ringShowsOnlyWhileNavigatingByKeyboard() {
        QQuickItem* first = item("first");
        QQuickItem* second = item("second");
        // The click puts navigation off whatever came before; the focus forced afterwards shows
        // that focus alone brings up no ring.
        click(first);
        QVERIFY(!KeyboardInput::shared().navigating());
        first->forceActiveFocus();
        QVERIFY(!ringOf(first)->isVisible());

        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(second->hasActiveFocus());
        QVERIFY(ringOf(second)->isVisible());
        QVERIFY(!ringOf(first)->isVisible());

        // These keys are pressed twice, once with navigation on and once with it off, and must
        // change neither state. The click count is read after the first round, so it does not
        // matter whether Return presses the focused button.
        const Qt::Key keep[] = {Qt::Key_A, Qt::Key_5, Qt::Key_Escape, Qt::Key_Return};
        for (Qt::Key key : keep) QTest::keyClick(window, key);
        QVERIFY(KeyboardInput::shared().navigating());

        // A click on the control hides its ring and still clicks it.
        const int clicks = window->property("secondClicks").toInt();
        click(second);
        QVERIFY(!ringOf(second)->isVisible());
        QCOMPARE(window->property("secondClicks").toInt(), clicks + 1);
        for (Qt::Key key : keep) QTest::keyClick(window, key);
        QVERIFY(!KeyboardInput::shared().navigating());

        // The arrow keys and Backtab; Tab itself was covered above.
        const Qt::Key navigation[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Backtab};
        for (Qt::Key key : navigation) {
            // A right click in the empty corner switches navigation off before each key, so each
            // has to switch it on by itself.
            QTest::mouseClick(window, Qt::RightButton, {}, QPoint(690, 390));
            QVERIFY(!KeyboardInput::shared().navigating());
            QTest::keyClick(window, key);
            QVERIFY2(KeyboardInput::shared().navigating(), qPrintable(QKeySequence(key).toString()));
        }
    }

    // The ring of this item is bound to its flag instead of to focus. It needs both the flag and
    // keyboard navigation: the steps below try navigation alone, then both, then the flag alone.
    void explicitFlagDecides() {
        QQuickItem* flagged = item("flagged");
        KeyboardInput::shared().setNavigating(true);
        QVERIFY(!ringOf(flagged)->isVisible());
        flagged->setProperty("flag", true);
        QVERIFY(ringOf(flagged)->isVisible());
        KeyboardInput::shared().setNavigating(false);
        QVERIFY(!ringOf(flagged)->isVisible());
        // A ring never reaches past its control.
        QCOMPARE(ringOf(item("toggle"))->size(), QSizeF(34, 20));
    }

    void stepperStopsAtItsBounds() {
        QQuickItem* stepper = item("stepper");
        auto* decrease = stepper->findChild<QQuickItem*>(QStringLiteral("decrease"));
        auto* increase = stepper->findChild<QQuickItem*>(QStringLiteral("increase"));
        auto* text = stepper->findChild<QQuickItem*>(QStringLiteral("valueText"));
        // The scene starts the stepper at 20, its upper bound.
        QVERIFY(!increase->isEnabled());
        click(decrease);
        QCOMPARE(stepper->property("value").toDouble(), 19.0);
        QCOMPARE(text->property("text").toString(), QStringLiteral("19"));

        // A step that would pass the bound ends on it: 19.5 + 1 = 20.5 becomes 20.
        stepper->setProperty("value", 19.5);
        click(increase);
        QCOMPARE(stepper->property("value").toDouble(), 20.0);
        QVERIFY(!increase->isEnabled());

        // A value set from outside is not pulled into the range of 8 to 20. Below it only
        // increasing is possible, and a step goes from 5 to 6 and not straight to 8, so the lower
        // bound does not apply on the way up.
        stepper->setProperty("value", 5.0);
        QVERIFY(!decrease->isEnabled());
        click(increase);
        QCOMPARE(stepper->property("value").toDouble(), 6.0);

        // With a step wider than the range, one click goes from bound to bound: 6 + 100 stops at
        // 20, and 20 - 100 stops at 8.
        stepper->setProperty("step", 100.0);
        click(increase);
        QCOMPARE(stepper->property("value").toDouble(), 20.0);
        click(decrease);
        QCOMPARE(stepper->property("value").toDouble(), 8.0);
    }

    // The default format drops the fraction towards zero and does not round: 12.9 gives 12 and
    // -3.7 gives -3.
    void defaultStepperFormat_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("13.0") << 13.0 << "13";
        QTest::newRow("1.25") << 1.25 << "1";
        // Dropping the fraction must not leave a minus sign in front of the zero.
        QTest::newRow("-0.5") << -0.5 << "0";
        QTest::newRow("12.9") << 12.9 << "12";
        QTest::newRow("-3.7") << -3.7 << "-3";
        // Values beyond the range of a 64-bit integer stop at its largest value, 2^63 - 1; a plain
        // cast would be undefined there.
        QTest::newRow("huge") << 1e300 << "9223372036854775807";
        QTest::newRow("not a number") << std::nan("") << "";
    }

    void defaultStepperFormat() {
        QFETCH(double, value);
        QFETCH(QString, shown);
        QCOMPARE(StepperRules::defaultFormat(value), shown);
    }

    // The first click only asks, and the action runs on the second. One button plays both parts by
    // changing its text and kind, so main stays valid throughout.
    void destructiveActionAsksFirst() {
        QQuickItem* control = item("destructive");
        auto* main = control->findChild<QQuickItem*>(QStringLiteral("destructiveButton"));
        auto* cancel = control->findChild<QQuickItem*>(QStringLiteral("cancelButton"));
        QVERIFY(!cancel->isVisible());
        click(main);
        QVERIFY(control->property("confirming").toBool());
        QCOMPARE(main->property("text").toString(), QStringLiteral("Delete for good"));
        QCOMPARE(main->property("kind").toString(), QStringLiteral("danger"));
        QVERIFY(cancel->isVisible());
        QCOMPARE(window->property("destroyed").toInt(), 0);

        click(cancel);
        QVERIFY(!control->property("confirming").toBool());
        QCOMPARE(window->property("destroyed").toInt(), 0);

        // The owner may also withdraw the question by setting confirming, which must restore the
        // label and hide Cancel just as a click on Cancel does.
        click(main);
        control->setProperty("confirming", false);
        QVERIFY(!cancel->isVisible());
        QCOMPARE(main->property("text").toString(), QStringLiteral("Delete"));

        // The first click asks and the second confirms, so the counter rises by one, and the
        // control is then ready to ask again.
        click(main);
        click(main);
        QCOMPARE(window->property("destroyed").toInt(), 1);
        QVERIFY(!control->property("confirming").toBool());
    }

    void chipActsOnceAndKeepsItsSelection() {
        QQuickItem* chip = item("chip");
        click(chip);
        QCOMPARE(window->property("chipClicks").toInt(), 1);
        // A click only reports itself; selected is left for the chip's owner to change.
        QVERIFY(!chip->property("selected").toBool());
    }

    void badgesShowEveryDigitAtEqualWidths() {
        // In most fonts a 1 is narrower than an 8, so equal widths for 11 and 18 need digits of
        // equal width.
        QCOMPARE(item("badge18")->width(), item("badge11")->width());
        const auto label = [](QQuickItem* badge) {
            // The text is found by position, as the last child item of the badge, so a child added
            // after it would break this lookup.
            return badge->childItems().constLast()->property("text").toString();
        };
        // Counts are shown as they are, neither held at zero nor shortened.
        QCOMPARE(label(item("badgeNegative")), QStringLiteral("-3"));
        QCOMPARE(label(item("badgeLarge")), QStringLiteral("1234567"));
    }

    void disabledButtonFadesLabelAndFill() {
        QQuickItem* button = item("disabled");
        // Label and fill fade by different amounts, so their opacities are read separately; fading
        // the button as a whole would leave both at 1.
        QCOMPARE(qvariant_cast<QQuickItem*>(button->property("contentItem"))->opacity(), 0.45);
        QCOMPARE(qvariant_cast<QQuickItem*>(button->property("background"))->opacity(), 0.5);
    }

    void toggleMovesAtOnceWithReducedMotion() {
        QQuickItem* toggle = item("toggle");
        auto* knob = toggle->findChild<QQuickItem*>(QStringLiteral("knob"));
        QCOMPARE(knob->x(), 2.0);
        // Switching off the desktop's animations counts as reduced motion, so the knob must be at
        // its new place, 16, as soon as the click returns.
        desktop_.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        click(toggle);
        QVERIFY(toggle->property("isOn").toBool());
        QCOMPARE(knob->x(), 16.0);
        // With animations allowed again the knob is still on its way right after the click and
        // only later reaches 2. This also leaves motion allowed for the pulse test that follows.
        desktop_.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
        click(toggle);
        QVERIFY(!toggle->property("isOn").toBool());
        QVERIFY(knob->x() > 2.0);
        QTRY_COMPARE(knob->x(), 2.0);
    }

    // A pulse breathes and a shimmer's band travels while motion is allowed; with reduced
    // motion the dot stays opaque and the label shows only its base colour; inactive,
    // both stand still. Where the processor draws the frames the pulse stands still too.
    void pulseAndShimmerFollowReducedMotion() {
        // The tests' renderer is the software one: first as on a graphics card.
        tokens_->motion()->setProcessorDrawn(false);
        QQuickItem* dot = item("pulsingDot");
        QQuickItem* label = item("shimmerLabel");
        QQuickItem* band = item("shimmerBand");
        QVERIFY(dot && label && band);
        // The label itself is declared red, so finding this grey shows that the modifier's base
        // colour replaces the label's own, even while inactive.
        const QColor base(QStringLiteral("#777777"));
        QCOMPARE(label->property("color").value<QColor>(), base);
        QCOMPARE(dot->opacity(), 1.0);
        QVERIFY(!band->isVisible());

        window->setProperty("moving", true);
        // The phase of the pulse is unknown, so both limits are polled for: first a dip below 0.9,
        // then a rise above 0.95, which shows that it goes both ways.
        QTRY_VERIFY(dot->opacity() < 0.9);
        QTRY_VERIFY(dot->opacity() > 0.95);
        QVERIFY(band->isVisible());
        const qreal start = band->x();
        QTRY_VERIFY(band->x() != start);
        // Waits until the band is over the label, so that the screenshot shows it there.
        QTRY_VERIFY(band->x() > 0 && band->x() < label->width() - 36);
        scene.screenshot(QStringLiteral("pulse-and-shimmer"));

        // The effects have to end at once, so the checks do not wait; moving is still true, and
        // only the desktop setting has changed.
        desktop_.apply(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), 1u);
        QCOMPARE(dot->opacity(), 1.0);
        QVERIFY(!band->isVisible());
        QCOMPARE(label->property("color").value<QColor>(), base);
        desktop_.apply(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), 0u);
        // The pulse starts again by itself once the setting is withdrawn, without moving being
        // touched.
        QTRY_VERIFY(dot->opacity() < 0.9);

        // Drawn by the processor, the dot stops at full opacity and asks for no more frames.
        QObject* pulse = window->findChild<QObject*>(QStringLiteral("pulse"));
        QVERIFY(pulse && pulse->property("running").toBool());
        tokens_->motion()->setProcessorDrawn(true);
        QCOMPARE(dot->opacity(), 1.0);
        // Opacity alone would not show this, since an animation can keep asking for frames while
        // the dot looks still.
        QVERIFY(!pulse->property("running").toBool());
        tokens_->motion()->setProcessorDrawn(false);
        // The pulse has to be under way again, or the checks after moving goes false would prove
        // nothing.
        QTRY_VERIFY(dot->opacity() < 0.9);

        window->setProperty("moving", false);
        QCOMPARE(dot->opacity(), 1.0);
        QVERIFY(!band->isVisible());
        QCOMPARE(label->property("color").value<QColor>(), base);
    }

    void iconAndTileSizes() {
        QQuickItem* brand = item("brandIcon");
        // A brand mark takes 1.15 times the size asked for: 20 * 1.15 = 23. A symbol uses the size
        // unchanged as its font's pixel size.
        QCOMPARE(brand->implicitWidth(), 23.0);
        QCOMPARE(item("symbolIcon")->childItems().constLast()->property("font").value<QFont>().pixelSize(), 20);
        QVERIFY(!item("unknownBrand")->childItems().constFirst()->isVisible());

        QQuickItem* claude = item("claudeTile");
        QCOMPARE(claude->size(), QSizeF(28, 28));
        QCOMPARE(claude->property("radius").toReal(), 6.0);
        const QColor fill = claude->property("color").value<QColor>();
        // Colour channels are stored with limited precision, so they are compared as whole
        // percentages.
        QCOMPARE(qRound(fill.alphaF() * 100), 14);
        QCOMPARE(qRound(fill.redF() * 100), 85);
        QQuickItem* mark = claude->childItems().constFirst();
        QCOMPARE(mark->property("size").toReal(), 28 * 0.46);
        // The two factors multiply: the mark's size is 28 * 0.46 = 12.88, and its width is 12.88 *
        // 1.15 = 14.812. Comparing whole thousandths avoids floating-point noise.
        QCOMPARE(qRound(mark->implicitWidth() * 1000), 14812);
        QCOMPARE(qRound(mark->property("color").value<QColor>().alphaF() * 100), 90);
        // Unlike the Claude tile with its own tint, this one uses a plain surface colour. It is
        // taken from the dark palette, as no test here chooses an appearance.
        QCOMPARE(item("codexTile")->property("color").value<QColor>(), ThemePalette::dark().surface3);
    }

    void rowsAndHeadersHaveFixedHeights() {
        QCOMPARE(item("row0")->height(), 30.0);
        QCOMPARE(item("row0Text")->mapToItem(item("row0"), QPointF(0, 0)).x(), 12.0);
        // The indent is added to the usual inset: 12 + 16 = 28.
        QCOMPARE(item("row16Text")->mapToItem(item("row16"), QPointF(0, 0)).x(), 28.0);
        // The 40 pixel text inside does not stretch the header.
        QCOMPARE(item("panel")->height(), 36.0);
    }
};

ORMIVA_TEST_MAIN(DesignControlsTest)
#include "design_controls_test.moc"
