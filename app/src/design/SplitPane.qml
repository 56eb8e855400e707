import QtQuick
import QtQuick.Controls
import Ormiva

// The one resizable split: `count` panes side by side (Qt.Horizontal) or stacked
// (Qt.Vertical); dragging a divider moves only a preview line, and the panes are
// laid out again once, on release. The line's bounds go up as SplitPreviewPreference.
// The first pane gets `firstPreferredLength` (when above 0) until the user resizes it.
Item {
    id: root

    property int count: 1
    property int axis: Qt.Horizontal
    property real firstPreferredLength: 0
    default property alias content: layout.data
    readonly property bool vertical: axis === Qt.Vertical

    // The preview line's bounds, for an item above that draws it over covering content.
    SplitPreviewPreference.lines: previewLine.visible
        ? [Qt.rect(previewLine.x, previewLine.y, previewLine.width, previewLine.height)] : []

    SplitPaneState {
        id: split
        count: root.count
        vertical: root.vertical
        length: root.vertical ? root.height : root.width
        firstPreferred: root.firstPreferredLength
    }

    SplitLayout {
        id: layout
        anchors.fill: parent
        vertical: root.vertical
        shares: split.effectiveShares
    }

    Repeater {
        model: Math.max(root.count - 1, 0)

        delegate: Rectangle {
            id: strip

            required property int index
            readonly property real position: split.dividerPositions[index] ?? 0

            x: root.vertical ? 0 : position
            y: root.vertical ? position : 0
            width: root.vertical ? root.width : 8
            height: root.vertical ? 8 : root.height
            color: Theme.surface0

            Accessible.role: Accessible.Slider
            Accessible.name: root.vertical ? "Pane height" : "Pane width"
            Accessible.description: split.dividerValues[index] ?? ""
            Accessible.onIncreaseAction: split.adjust(index, 1)
            Accessible.onDecreaseAction: split.adjust(index, -1)

            Rectangle {
                anchors.centerIn: parent
                width: root.vertical ? 24 : 2
                height: root.vertical ? 2 : 24
                radius: 1
                color: Theme.textMuted
            }

            MouseArea {
                id: grip

                property point pressedAt

                anchors.fill: parent
                hoverEnabled: true
                preventStealing: true
                cursorShape: root.vertical ? Qt.SizeVerCursor : Qt.SizeHorCursor
                OptionalHelp { text: grip.pressed ? undefined : "Drag to resize panes" }

                function travel(mouse) {
                    const moved = mapToItem(root, mouse.x, mouse.y)
                    return root.vertical ? moved.y - pressedAt.y : moved.x - pressedAt.x
                }
                onPressed: mouse => pressedAt = mapToItem(root, mouse.x, mouse.y)
                onPositionChanged: mouse => {
                    if (pressed) split.dragChanged(strip.index, travel(mouse))
                }
                onReleased: mouse => split.dragEnded(strip.index, travel(mouse))
            }
        }
    }

    Rectangle {
        id: previewLine
        objectName: "splitPreview"
        visible: split.previewIndex >= 0
        x: root.vertical ? 0 : split.previewPosition
        y: root.vertical ? split.previewPosition : 0
        width: root.vertical ? root.width : 2
        height: root.vertical ? 2 : root.height
        color: Theme.accent
        Accessible.ignored: true
    }
}
