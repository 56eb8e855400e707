import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// One element of an open list: a divider gap, a section title, or an entry with
// icon, title, detail, status, shortcut, check mark, switch and trailing pills.
Item {
    id: row

    required property int index
    required property string kind
    required property string title
    required property var detail
    required property var symbol
    required property bool checked
    required property bool danger
    required property var shortcut
    required property bool disabled
    required property var help
    required property var status
    required property var trailing
    required property bool hasToggle
    required property bool toggleOn
    required property real rowHeight

    property DropdownController controller

    readonly property bool entry: kind === "entry"
    readonly property bool selected: controller !== null && controller.selectedIndex === index
    readonly property bool showsPills: entry && !disabled && trailing.length > 0
    property bool hovering: false
    // The trailing pill under the pointer, -1 for none.
    property int hoveredTrailing: -1

    height: rowHeight
    Accessible.ignored: kind === "divider"

    Text {
        visible: row.kind === "section"
        x: 8
        width: parent.width - 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        text: row.title
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.textMuted
        elide: Text.ElideRight
    }

    Rectangle {
        objectName: "rowFill"
        anchors.fill: parent
        visible: row.entry && !row.disabled && (row.selected || row.hovering) && row.hoveredTrailing < 0
        radius: 6
        color: Theme.hover
    }

    RowLayout {
        visible: row.entry
        anchors.fill: parent
        spacing: 4

        T.AbstractButton {
            id: button
            objectName: "rowButton"
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: !row.disabled
            focusPolicy: Qt.TabFocus
            leftPadding: 8
            rightPadding: row.showsPills ? 0 : 8
            topPadding: 0
            bottomPadding: 0
            onClicked: row.controller.activateRow(row.index)

            Accessible.name: row.title
            Accessible.selected: row.selected
            Accessible.description: row.hasToggle ? (row.toggleOn ? "On" : "Off") : ""

            contentItem: RowLayout {
                opacity: row.disabled ? 0.4 : 1
                spacing: 8

                Item {
                    Layout.preferredWidth: 14
                    Layout.fillHeight: true
                    visible: row.symbol !== undefined
                    QVIcon {
                        anchors.centerIn: parent
                        name: row.symbol ?? ""
                        size: 11
                        color: row.danger ? Theme.danger : Theme.textMuted
                    }
                }

                // Gives up width only when the row is too narrow: its texts then end in "…"
                // instead of running under the menu's edge. A detail's line breaks are its own.
                Column {
                    Layout.fillWidth: true
                    Layout.minimumWidth: Math.min(implicitWidth, 60)
                    Layout.preferredWidth: implicitWidth
                    spacing: 2
                    Text {
                        width: parent.width
                        text: row.title
                        textFormat: Text.PlainText
                        font: QV.Font.body
                        color: row.danger ? Theme.danger : Theme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "rowDetail"
                        visible: row.detail !== undefined
                        width: parent.width
                        text: row.detail ?? ""
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                        // Wrapped, so a line too long for the row ends in "…" on its last line
                        // instead of running under the key hint.
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        maximumLineCount: (row.detail ?? "").split("\n").length
                    }
                }

                // Gives up its width before anything else on the line.
                Text {
                    objectName: "rowStatus"
                    visible: row.status !== undefined
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: implicitWidth
                    Layout.maximumWidth: implicitWidth
                    Layout.fillWidth: true
                    text: row.status ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: row.disabled ? Theme.textFaint : Theme.textMuted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 4
                }

                Text {
                    objectName: "rowShortcut"
                    visible: row.shortcut !== undefined
                    Layout.minimumWidth: implicitWidth
                    text: row.shortcut ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }

                QVIcon {
                    visible: row.checked
                    name: "checkmark"
                    size: 11
                    weight: Font.Medium
                    color: Theme.accent
                }

                QVToggle {
                    visible: row.hasToggle
                    compact: true
                    isOn: row.toggleOn
                    // The whole row is the control.
                    enabled: false
                    Accessible.ignored: true
                }
            }

            OptionalHelp { text: row.help }
            ControlFocus { radius: 6 }
        }

        Row {
            visible: row.showsPills
            Layout.rightMargin: 8
            spacing: 4

            Repeater {
                model: row.showsPills ? row.trailing : []
                delegate: TrailingPill {
                    required property int index
                    required property var modelData
                    anchors.verticalCenter: parent.verticalCenter
                    title: modelData.title
                    symbol: modelData.symbol
                    hovering: row.hoveredTrailing === index
                    onHoveredChanged: {
                        if (hovered)
                            row.hoveredTrailing = index
                        else if (row.hoveredTrailing === index)
                            row.hoveredTrailing = -1
                    }
                    onClicked: row.controller.activateTrailing(row.index, index)
                }
            }
        }
    }

    // A disabled entry has no button; its help covers the whole row.
    OptionalHelp {
        enabled: row.entry && row.disabled
        text: enabled ? row.help : undefined
    }

    ControlFocus {
        focused: row.selected && row.entry
        radius: 6
    }

    HoverHandler {
        enabled: row.entry && !row.disabled
        onHoveredChanged: {
            row.hovering = hovered
            if (hovered)
                row.controller.select(row.index)
        }
    }
}
