/*
 * Checks the status chip at two levels against one table of expected label, colour name and pulse.
 * The first test feeds the statuses to the model alone; the second loads a QML scene with one chip
 * per status and compares what is drawn in the dark and light palettes. The scene names its chips
 * by position, so the order of the table ties each expected row to its item.
 */
#include <QtTest>

#include "delegation/Delegation.h"
#include "delegation/DelegationStatusChipModel.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

using S = Delegation::Status;

// The colour is a name and not a value: the model test compares it as text, and the scene test
// looks it up as a property of Theme, so it must match a property name there exactly.
struct ChipCase {
    S status;
    QString label;
    QString color;
    bool pulses;
};

// Chips pulse while a delegation is in progress, from working through changes requested, and stay
// still for a proposal or an outcome. The index in this list is also the number in the chip's
// object name.
const QList<ChipCase> chipCases = {
    {S{S::briefing}, QStringLiteral("Briefing"), QStringLiteral("working"), false},
    {S{S::working}, QStringLiteral("Working"), QStringLiteral("working"), true},
    {S{S::verifying}, QStringLiteral("Verifying"), QStringLiteral("working"), true},
    {S{S::reviewing}, QStringLiteral("In review"), QStringLiteral("accent"), true},
    {S::changesRequestedIn(2), QStringLiteral("Changes requested \u00b7 round 2"), QStringLiteral("accent"), true},
    {S::readyWith(QStringLiteral("approve")), QStringLiteral("Approved"), QStringLiteral("success"), false},
    {S::readyWith(QStringLiteral("changes-requested")), QStringLiteral("Changes still requested"),
     QStringLiteral("accent"), false},
    {S::readyWith(QStringLiteral("reject")), QStringLiteral("Rejected"), QStringLiteral("danger"), false},
    // Only the exact verdict matches: another case or word form is "any other verdict".
    {S::readyWith(QStringLiteral("Approve")), QStringLiteral("Ready"), QStringLiteral("accent"), false},
    {S::readyWith(QStringLiteral("approved")), QStringLiteral("Ready"), QStringLiteral("accent"), false},
    {S::failedFor(QStringLiteral("worker closed")), QStringLiteral("Failed \u00b7 worker closed"),
     QStringLiteral("danger"), false},
    {S{S::merged}, QStringLiteral("Merged"), QStringLiteral("success"), false},
    {S{S::discarded}, QStringLiteral("Discarded"), QStringLiteral("textMuted"), false},
};

// The chips are capped at 244, which is the window width of 260 less a margin of 8 on each side.
// The Repeater's index gives the names "chip0", "chip1" and so on, by which the test finds them.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    property var statuses: []
    width: 260
    height: column.implicitHeight + 16
    color: Theme.surface2

    Column {
        id: column
        x: 8
        y: 8
        spacing: 6
        Repeater {
            model: statuses
            delegate: DelegationStatusChip {
                required property var modelData
                required property int index
                objectName: "chip" + index
                status: modelData
                width: Math.min(implicitWidth, 244)
            }
        }
    }
}
)";

}  // namespace

// The status chip: colour and pulse by status, the label on one line, one colour for dot,
// text and capsule in either palette.
class DelegationStatusChipTest : public QObject {
    Q_OBJECT

    ScratchHome home_;

private slots:
    void colourPulseAndLabelByStatus() {
        DelegationStatusChipModel model;
        // The spy has to exist before the first setStatus(), or early signals would be missed.
        QSignalSpy changes(&model, &DelegationStatusChipModel::changed);
        for (const ChipCase& row : chipCases) {
            model.setStatus(QVariant::fromValue(row.status));
            QCOMPARE(model.label(), row.label);
            QCOMPARE(model.colorName(), row.color);
            QCOMPARE(model.pulses(), row.pulses);
        }
        // Thirteen statuses go through one model and twelve signals are expected, so exactly one
        // of the calls must pass without announcing a change.
        QCOMPARE(changes.size(), chipCases.size() - 1);
    }

    // Every status drawn in both palettes; a long reason is cut at its end on one line, and the
    // dot, text and capsule all take the palette colour of the status.
    void chipsInBothPalettes() {
        // Declared before the theme, which receives its address, so that it also outlives it.
        AppSettings settings(home_.filePath(QStringLiteral("settings")));
        Theme theme(&settings, nullptr);
        QVariantList statuses;
        for (const ChipCase& row : chipCases) statuses.append(QVariant::fromValue(row.status));
        // One more status than the table holds. It lands last, so its chip is found under the
        // number chipCases.size(), which is 13.
        statuses.append(QVariant::fromValue(S::failedFor(
            QStringLiteral("verification never finished because the command waited for input that never came"))));
        QmlScene scene;
        QVERIFY2(scene.load(kScene, {{"statuses", statuses}}), qPrintable(scene.error));

        QQuickItem* longChip = scene.find(QStringLiteral("chip") + QString::number(chipCases.size()));
        QVERIFY(longChip);
        // Reaching exactly 244 shows that the cap took effect, which the cut-off label below
        // depends on.
        QCOMPARE(longChip->width(), 244.0);
        QQuickItem* longLabel = longChip->findChild<QQuickItem*>(QStringLiteral("statusLabel"));
        QVERIFY(longLabel->property("truncated").toBool());
        QCOMPARE(longLabel->property("lineCount").toInt(), 1);

        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            // The appearance is changed on the loaded scene, so the same chips must take on the
            // new palette. The expected colour is read only after this, as it differs between
            // palettes.
            settings.setAppearance(appearance);
            for (int index = 0; index < chipCases.size(); ++index) {
                QQuickItem* chip = scene.find(QStringLiteral("chip") + QString::number(index));
                QVERIFY(chip);
                const QColor expected = theme.property(chipCases[index].color.toLatin1()).value<QColor>();
                // Comparing rgba() looks at 8 bits per channel, so colours that differ only in
                // their internal storage still match.
                QCOMPARE(chip->findChild<QQuickItem*>(QStringLiteral("statusLabel"))
                             ->property("color")
                             .value<QColor>()
                             .rgba(),
                         expected.rgba());
                QCOMPARE(
                    chip->findChild<QQuickItem*>(QStringLiteral("statusDot"))->property("color").value<QColor>().rgba(),
                    expected.rgba());
                // The capsule is the same colour at 12 percent opacity, and only its alpha differs
                // from that of the dot and text.
                QColor capsule = expected;
                capsule.setAlphaF(0.12f);
                QCOMPARE(chip->property("color").value<QColor>().rgba(), capsule.rgba());
                QCOMPARE(chip->findChild<QQuickItem*>(QStringLiteral("statusLabel"))->property("text").toString(),
                         chipCases[index].label);
            }
            // Taken once per palette, with the appearance in the name so that the second picture
            // does not replace the first.
            scene.screenshot(QStringLiteral("delegation-status-chips-") + appearance);
        }
    }
};

ORMIVA_TEST_MAIN(DelegationStatusChipTest)
#include "delegation_status_chip_test.moc"
