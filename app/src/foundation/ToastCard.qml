import QtQuick
import QtQuick.Controls
import Ormiva

// One toast: kind mark, title, optional body, close button, on a raised card.
Item {
    id: card

    required property string toastId
    required property string title
    required property string body
    required property string kind

    signal clicked()
    signal closed()

    readonly property color accent: kind === "done" ? Theme.success : kind === "error" ? Theme.danger : Theme.accent
    readonly property string mark: ({ "needsYou": "!", "done": "\u2713", "info": "i", "error": "!" })[kind] ?? ""

    width: 320
    height: row.implicitHeight + 16
    opacity: 1

    Accessible.role: Accessible.Button
    Accessible.name: body.length === 0 ? title : title + ", " + body

    Rectangle {
        id: shadow
        anchors.fill: surface
        anchors.topMargin: 12
        anchors.bottomMargin: -12
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.45)
        opacity: 0.5
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 10
        color: Theme.surface3
        clip: true

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: hover.hovered ? Theme.hover : "transparent"
            Behavior on color {
                enabled: !QV.Motion.reduced
                ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: card.clicked() }

    Row {
        id: row
        x: 12
        y: 8
        width: parent.width - 12 - 8
        spacing: 8

        Text {
            width: 16
            topPadding: 2
            horizontalAlignment: Text.AlignHCenter
            text: card.mark
            font: QV.Font.icon
            color: card.accent
        }

        Column {
            width: row.width - 16 - 8 - 8 - closeButton.width - 4
            spacing: 2
            Text {
                width: parent.width
                text: card.title
                font: QV.Font.bodySemibold
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                width: parent.width
                visible: card.body.length > 0
                text: card.body
                font: QV.Font.label
                color: Theme.textMuted
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Item { width: 4; height: 1 }

        Rectangle {
            id: closeButton
            objectName: "toastClose"
            y: -2
            width: 20
            height: 20
            radius: 4
            color: closeArea.containsMouse || closeArea.pressed ? Theme.hover : "transparent"
            Behavior on color {
                enabled: !QV.Motion.reduced
                ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
            Text {
                anchors.centerIn: parent
                text: "\u2715"
                font: QV.Font.icon
                color: closeArea.containsMouse ? Theme.text : Theme.textMuted
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                ToolTip.visible: containsMouse
                ToolTip.delay: 600
                ToolTip.text: "Dismiss"
                onClicked: card.closed()
            }
        }
    }
}
