import QtQuick
import QtQuick.Layouts
import Ormiva

// One inbox entry: the engine tile, then the header (chat title, workspace, branch, age), the
// payload lines of its kind and its buttons. A pure view over `lines` (InboxRowLines): the
// page hands in the selection and the age and receives the buttons' actions. The buttons show
// while the row is selected or under the pointer; hidden, they keep their space and take no input.
Rectangle {
    id: row

    required property var lines
    property bool selected: false
    property string age
    // A button's action ("open", "allowOnce", …) or "open" from a double click.
    signal act(string action)

    readonly property bool hovering: hover.hovered
    readonly property bool actionsShown: selected || hovering

    objectName: "inboxRow"
    implicitHeight: content.implicitHeight + 24
    radius: 6
    color: selected ? Theme.surface2 : hovering ? Theme.hover : "transparent"

    Accessible.role: Accessible.Button
    Accessible.name: lines.spokenTitle
    Accessible.onPressAction: row.act("open")

    HoverHandler { id: hover }
    TapHandler { onDoubleTapped: row.act("open") }

    RowLayout {
        id: content
        x: 12
        y: 12
        width: row.width - 24
        spacing: 12

        EngineTile {
            id: tile
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            engine: row.lines.engine
            symbol: row.lines.symbol
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 2

            RowLayout {
                id: header
                // The line's width taken from the row, not from this layout: shares of the laid-out
                // width feed back into the layout, which then cuts every text to nothing.
                readonly property real lineWidth: content.width - tile.width - content.spacing
                Layout.fillWidth: true
                spacing: 8
                // Long texts share the line: each is cut only beyond its share.
                Text {
                    objectName: "rowTitle"
                    Layout.preferredWidth: Math.min(implicitWidth, header.lineWidth * 0.45)
                    text: row.lines.title
                    textFormat: Text.PlainText
                    font: QV.Font.bodySemibold
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "rowWorkspace"
                    Layout.preferredWidth: Math.min(implicitWidth, header.lineWidth * 0.25)
                    text: row.lines.workspace
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "rowBranch"
                    visible: row.lines.branch !== ""
                    Layout.preferredWidth: Math.min(implicitWidth, header.lineWidth * 0.2)
                    text: row.lines.branch
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 4
                }
                Text {
                    objectName: "rowAge"
                    text: row.age
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }

            Repeater {
                model: row.lines.payload
                InboxPayloadLine { Layout.fillWidth: true }
            }

            Row {
                objectName: "rowActions"
                Layout.topMargin: 4
                spacing: 8
                opacity: row.actionsShown ? 1 : 0
                enabled: row.actionsShown
                Accessible.ignored: !row.actionsShown
                Behavior on opacity {
                    NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
                }

                Repeater {
                    model: row.lines.actions
                    InboxActionButton {
                        required property var modelData
                        objectName: "action-" + modelData.action
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.title
                        keyHint: modelData.key
                        kind: modelData.kind
                        onClicked: row.act(modelData.action)
                    }
                }
            }
        }
    }
}
