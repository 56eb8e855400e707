import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// A run of tool calls: one header line (icon, summary, status, chevron) that opens to one
// tool row per call. It is open while one of its calls runs, else as the user chose; a
// group whose last running call finished closes by itself.
Column {
    id: toolGroup

    // ToolRows::groupView of the calls, with their rows under "calls" (a list model whose rows
    // change one call at a time).
    property var group: ({ calls: null, live: false, summary: "", icon: "", status: "", failures: 0, accessibleName: "" })
    // The user's choice, kept by the transcript per group id.
    property bool expanded: false
    // The part of the group shown in the transcript, in the group's own coordinates; rows
    // outside it are not built. Everything, when not in a scrolling list.
    property real shownTop: -Infinity
    property real shownBottom: Infinity
    // A folded tool row's height, held by a row not built yet.
    readonly property real rowHeight: 24
    signal expandedChosen(bool expanded)

    readonly property bool live: group.live
    readonly property bool open: expanded || live

    spacing: 4

    onLiveChanged: if (!live) expandedChosen(false)

    T.AbstractButton {
        id: header
        objectName: "toolGroupHeader"
        width: parent.width
        height: 24
        hoverEnabled: true
        Accessible.name: toolGroup.group.accessibleName
        Accessible.description: toolGroup.open ? "Expanded" : "Collapsed"
        onClicked: toolGroup.expandedChosen(!toolGroup.expanded)

        background: Rectangle {
            radius: 6
            color: header.hovered ? Theme.hover : "transparent"
            Behavior on color {
                ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }

        contentItem: RowLayout {
            spacing: 8

            // Tool symbols are never brand marks: the glyph alone.
            SymbolGlyph {
                objectName: "groupIcon"
                name: toolGroup.group.icon
                size: 12
                color: Theme.textMuted
            }
            Text {
                objectName: "groupSummary"
                Layout.fillWidth: true
                text: toolGroup.group.summary
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: QV.Font.transcriptMuted
                color: Theme.textMuted
            }
            ToolStatusIcon {
                objectName: "groupStatus"
                status: toolGroup.group.status
                failures: toolGroup.group.failures
            }
            SymbolGlyph {
                objectName: "groupChevron"
                name: "chevron.right"
                size: 9
                color: Theme.textMuted
                rotation: toolGroup.open ? 90 : 0
            }
        }

        ControlFocus { radius: 6 }
    }

    Column {
        id: rows
        objectName: "groupRows"
        visible: toolGroup.open
        x: 12
        width: parent.width - 12
        spacing: 4

        // Rows keep their view (and so their own expansion) while calls stream into the group.
        // A row is built only while it lies in the shown part of the transcript, or while
        // opened, and in the passes after the one that shows it, a folded row's height held
        // meanwhile: a group of many calls coming into view costs a frame only its placeholders,
        // and memory only its shown rows.
        Repeater {
            model: toolGroup.open ? toolGroup.group.calls : null
            delegate: Loader {
                id: slot
                required property var callView
                property bool expanded: false
                readonly property real rowTop: rows.y + y
                readonly property bool shown: rowTop + height >= toolGroup.shownTop && rowTop <= toolGroup.shownBottom
                width: parent ? parent.width : 0
                height: item ? item.implicitHeight : toolGroup.rowHeight
                active: shown || expanded
                asynchronous: true
                sourceComponent: ToolRow {
                    call: slot.callView
                    expanded: slot.expanded
                    onExpandedChanged: slot.expanded = expanded
                }
            }
        }
    }
}
