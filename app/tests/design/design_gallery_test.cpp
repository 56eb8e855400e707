/*
 * Renders the design kit in the dark and the light appearance and saves screenshots for people to
 * compare with the design. For each appearance it loads three scenes in turn: the static controls,
 * an open list menu and the open face picker. The choice goes into AppSettings, the Theme follows
 * it, and the QML takes its colours from there, so it is set before a scene is loaded. The checks
 * are few: the theme follows, the scenes load, the list menu opens and the picture of the controls
 * is not empty. How things look is left to the eye.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "agents/Agent.h"
#include "design/Theme.h"
#include "foundation/AppSettings.h"
#include "foundation/KeyboardInput.h"
#include "support/QmlScene.h"
#include "support/TestRegistry.h"

namespace {

// Every static control of the kit, as a reviewer compares them with the design.
const QByteArray kControls = R"qml(
import QtQuick
import QtQuick.Layouts
import Ormiva

Window {
    id: window
    width: 980
    height: 720
    color: Theme.surface0

    required property agent reviewer
    required property agent leafAgent

    component Caption: Text { font: QV.Font.caption; color: Theme.textMuted; Layout.preferredWidth: 110 }

    ColumnLayout {
        x: 16; y: 16
        width: parent.width - 32
        spacing: 14

        RowLayout {
            spacing: 8
            Caption { text: "Buttons" }
            QVButtonStyle { text: "Primary"; kind: "primary" }
            QVButtonStyle { text: "Secondary" }
            QVButtonStyle { text: "Danger"; kind: "danger" }
            QVButtonStyle { text: "Small"; small: true }
            QVButtonStyle { text: "Disabled"; kind: "primary"; enabled: false }
            QVButtonStyle { objectName: "focusedButton"; text: "Focused" }
            IconButtonStyle { symbol: "gearshape" }
            IconButtonStyle { symbol: "pin.fill"; active: true }
            IconButtonStyle { symbol: "trash" }
        }
        RowLayout {
            spacing: 8
            Caption { text: "Switches, stepper" }
            QVToggle { isOn: true }
            QVToggle { isOn: false }
            QVToggle { isOn: true; compact: true }
            QVToggle { isOn: false; compact: true }
            QVStepper { value: 13; from: 8; to: 20; title: "Font size" }
            InlineDestructiveAction { title: "Delete"; confirmation: "Delete agent"; small: true }
            InlineDestructiveAction { title: "Delete"; confirmation: "Really delete"; confirming: true }
        }
        RowLayout {
            spacing: 8
            Caption { text: "Chips, badges" }
            Chip { title: "Supervised"; selected: true }
            Chip { title: "Autonomous" }
            Chip { title: "Worktree"; systemImage: "arrow.triangle.branch" }
            CountBadge { count: 3 }
            CountBadge { count: 18 }
            CountBadge { count: 11 }
            CountBadge { count: -3 }
            CountBadge { count: 1234567 }
            StatusDot { color: Theme.success }
            StatusDot { color: Theme.warning }
            StatusDot { color: Theme.danger }
        }
        RowLayout {
            spacing: 8
            Caption { text: "Engine tiles" }
            Repeater {
                model: [["claudeCode", "brand:claude"], ["codex", "brand:openai"], ["cursorAgent", "brand:cursor"],
                        ["grokBuild", "brand:grok"], ["openCode", "brand:opencode"], ["droid", "brand:factory"],
                        ["copilot", "brand:copilot"], ["geminiCli", "brand:gemini"], ["kimiCode", "brand:kimi"],
                        ["museCode", "brand:meta"], ["other", "terminal"]]
                BrandTile { required property var modelData; engine: modelData[0]; symbol: modelData[1]; size: 28 }
            }
        }
        RowLayout {
            spacing: 10
            Caption { text: "Brand marks" }
            Repeater {
                model: ["claude", "openai", "cursor", "grok", "opencode", "factory", "copilot", "gemini",
                        "kimi", "meta", "github", "linear", "sentry", "cloudflare", "notion", "gmail"]
                QVIcon { required property string modelData; name: "brand:" + modelData; size: 20; color: Theme.text }
            }
        }
        RowLayout {
            spacing: 10
            Caption { text: "Symbols" }
            Repeater {
                model: ["folder", "plus", "minus", "chevron.down", "xmark", "terminal", "magnifyingglass", "gearshape",
                        "checkmark", "trash", "pencil", "globe", "doc.on.doc", "exclamationmark.triangle",
                        "arrow.triangle.branch", "paperplane", "sparkles", "brain"]
                QVIcon { required property string modelData; name: modelData; size: 16; color: Theme.textMuted }
            }
        }
        RowLayout {
            spacing: 8
            Caption { text: "Faces" }
            AgentFace { agent: window.reviewer; size: 20 }
            AgentFace { agent: window.reviewer; size: 28 }
            AgentFace { agent: window.reviewer; size: 40 }
            AgentFace { agent: window.leafAgent; size: 20 }
            AgentFace { agent: window.leafAgent; size: 40 }
            AgentFacePicker { agent: window.leafAgent }
            DropdownChrome { text: "Claude Code"; symbol: "brand:claude" }
            DropdownChrome { text: "Choose…"; muted: true }
            TrailingPill { title: "Open"; symbol: "arrow.up.forward.app" }
            TrailingPill { title: "Hovered"; hovering: true }
        }
        RowLayout {
            spacing: 12
            Caption { text: "Headers, rows" }
            ColumnLayout {
                spacing: 4
                PanelHeader {
                    Layout.preferredWidth: 300
                    Layout.preferredHeight: 36
                    QVIcon { name: "globe"; size: 12; color: Theme.textMuted }
                    Text { text: "Panel header"; font: QV.Font.label; color: Theme.text }
                    Item { Layout.fillWidth: true }
                    IconButtonStyle { symbol: "xmark" }
                }
                SectionHeader {
                    Layout.preferredWidth: 300
                    title: "SECTION"
                    CountBadge { count: 4 }
                }
                RowChrome {
                    Layout.preferredWidth: 300
                    selected: true
                    StatusDot { color: Theme.working }
                    Text { text: "Selected row"; font: QV.Font.body; color: Theme.text }
                }
                RowChrome {
                    Layout.preferredWidth: 300
                    indent: 16
                    StatusDot { color: Theme.neutral }
                    Text { text: "Indented row"; font: QV.Font.body; color: Theme.text }
                }
            }
            CardChrome {
                Layout.preferredWidth: 220
                Layout.preferredHeight: 150
                Rectangle { anchors.fill: parent; color: Theme.accentSoft }
                Text { x: 12; y: 12; text: "Card content reaching\nthe corners is clipped"; font: QV.Font.body; color: Theme.text }
            }
            Rectangle {
                Layout.preferredWidth: 260
                Layout.preferredHeight: 150
                color: Theme.surface1
                EmptyState {
                    anchors.fill: parent
                    symbol: "tray"
                    title: "Nothing here"
                    subtitle: "Answered questions show up here."
                    QVButtonStyle { text: "Refresh"; small: true }
                }
            }
        }
    }
}
)qml";

// An open list menu with every kind of entry, in front of the field that opened it.
const QByteArray kListMenu = R"qml(
import QtQuick
import QtQuick.Controls
import Ormiva

Window {
    width: 520
    height: 460
    color: Theme.surface0

    DropdownHost {
        anchors.fill: parent
        Dropdown {
            objectName: "trigger"
            x: 24; y: 24
            menuWidth: 300
            header: "Open in"
            items: [
                { id: "s", title: "Recent", section: true },
                { id: "a", title: "Terminal", symbol: "terminal", shortcut: "Ctrl+T", checked: true },
                { id: "b", title: "Merge", symbol: "arrow.triangle.merge", detail: "into main",
                  trailing: [{ title: "Open", symbol: "arrow.up.forward.app" }, { title: "Copy" }] },
                { id: "c", title: "Wrap lines", toggle: { isOn: true, set: function() {} } },
                { id: "d", title: "Show hidden", toggle: { isOn: false, set: function() {} }, status: "a long status text that gives way first" },
                { id: "e", divider: true },
                { id: "f", title: "Unavailable", disabled: true, status: "not signed in", trailing: [{ title: "Fix" }] },
                { id: "g", title: "Delete", symbol: "trash", danger: true }
            ]
            DropdownChrome { text: "Choose where"; symbol: "folder" }
        }
    }
}
)qml";

// The face picker's grid, open.
const QByteArray kFaceGrid = R"qml(
import QtQuick
import Ormiva

Window {
    id: window
    width: 360
    height: 380
    color: Theme.surface0
    required property agent agent

    DropdownHost {
        anchors.fill: parent
        AgentFacePicker { objectName: "picker"; x: 24; y: 24; agent: window.agent }
    }
}
)qml";

// Sets only what the pictures need and leaves every other field at the default of Agent.
Agent makeAgent(const QString& name, Agent::Face face) {
    Agent agent;
    agent.name = name;
    agent.face = face;
    return agent;
}

}  // namespace

// Settings and theme are made once and serve both appearances, while each run of appearances()
// builds its own scenes, which are destroyed when it returns. Besides settings and theme, only the
// process-wide keyboard navigation state passes from one run to the next, and each run sets it
// before its first picture.
class DesignGalleryTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Created in initTestCase() and not here, because the environment has to be changed first.
    std::unique_ptr<AppSettings> settings_;
    // Is given a raw pointer to the settings and therefore stands after them: members are
    // destroyed in reverse order, so the theme goes first and the temporary directory last.
    std::unique_ptr<Theme> theme_;

    // Goes through the setting and not straight to the theme, so the path that a user's choice
    // takes is tested along with it. The theme has to follow within the call, as nothing waits
    // here.
    void showIn(const QString& appearance) {
        settings_->setAppearance(appearance);
        // Any value other than "dark" is expected to give a light theme, which fits the two values
        // used below; one that follows the desktop would need another check. A failing QCOMPARE
        // returns from this helper only, so the test is marked as failed but its caller goes on.
        QCOMPARE(theme_->dark(), appearance == QLatin1String("dark"));
    }

private slots:
    void initTestCase() {
        // Points the configuration directory into the temporary one before the settings are
        // created, so that a lookup of it during their construction already gets the new place.
        // Without this the run could meet the configuration of whoever starts it.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toLocal8Bit());
        settings_ = std::make_unique<AppSettings>(home_.path());
        theme_ = std::make_unique<Theme>(settings_.get(), nullptr);
    }

    // The value serves twice, as the setting to apply and as the ending of the screenshot names.
    // The pictures of the two rows therefore get different names and do not overwrite each other.
    void appearances_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }

    void appearances() {
        QFETCH(QString, appearance);
        // Comes before any scene is loaded, so that the first frame already has the right colours
        // and no change of colour is caught halfway in a picture.
        showIn(appearance);

        QmlScene controls;
        // The window declares both agents as required properties, so they have to be passed in as
        // it is created; without them QML refuses to create it. They are wrapped in QVariant
        // because initial properties are handed over by name and without a fixed type.
        QVERIFY2(controls.load(kControls,
                               {{"reviewer", QVariant::fromValue(makeAgent("Code Reviewer", Agent::Face::initials))},
                                {"leafAgent", QVariant::fromValue(makeAgent("Gardener", Agent::Face::leaf))}}),
                 qPrintable(controls.error));
        // A ring needs two things, focus on the control and keyboard navigation switched on. Both
        // are set directly here, so that the button captioned Focused shows its ring without a key
        // being pressed.
        controls.find(QStringLiteral("focusedButton"))->forceActiveFocus();
        KeyboardInput::shared().setNavigating(true);
        // Runs the event loop for a while, so that layout and short transitions are over before
        // the picture is taken.
        QTest::qWait(200);
        // This is the one screenshot whose result is checked; an empty one fails the test.
        QVERIFY(!controls.screenshot(QStringLiteral("controls-") + appearance).isEmpty());
        // The state is shared by the whole process and would otherwise still be on when the next
        // scene appears.
        KeyboardInput::shared().setNavigating(false);

        QmlScene list;
        QVERIFY2(list.load(kListMenu), qPrintable(list.error));
        // The menu is opened by a real click on its field, so the picture shows it placed by the
        // host as in use.
        QTest::mouseClick(list.window.get(), Qt::LeftButton, {},
                          QmlScene::centre(list.find(QStringLiteral("trigger"))));
        // The scroll area is part of the open menu and may be created only after the click has
        // returned. The wait ensures that the key below is sent to a menu that is there.
        QTRY_VERIFY(list.find(QStringLiteral("dropdownScroll")));
        // Moves the highlight by key, so that the picture also shows a highlighted entry among the
        // checked, disabled and dangerous ones.
        QTest::keyClick(list.window.get(), Qt::Key_Down);
        QTest::qWait(200);
        list.screenshot(QStringLiteral("dropdown-list-") + appearance);

        QmlScene grid;
        // This window also has a required agent, which it passes on to the picker. The agent is
        // the reviewer again, this time with the leaf face.
        QVERIFY2(grid.load(kFaceGrid, {{"agent", QVariant::fromValue(makeAgent("Code Reviewer", Agent::Face::leaf))}}),
                 qPrintable(grid.error));
        // Nothing here waits for the grid or checks that it is open; that is judged from the
        // picture.
        QTest::mouseClick(grid.window.get(), Qt::LeftButton, {}, QmlScene::centre(grid.find(QStringLiteral("picker"))));
        // Right and not Down, as the faces lie side by side in a grid. The key switches keyboard
        // navigation on, and it stays on after the test; the next row switches it on anyway before
        // its first picture.
        QTest::keyClick(grid.window.get(), Qt::Key_Right);
        QTest::qWait(200);
        grid.screenshot(QStringLiteral("face-picker-") + appearance);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it has to
// be included after it, or its meta-object would be undefined when linking.
ORMIVA_TEST_MAIN(DesignGalleryTest)
#include "design_gallery_test.moc"
