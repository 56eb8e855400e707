import QtQuick
import QtQuick.Controls
import Ormiva

// One toast: kind symbol, title, optional body, close button, on a raised card.
Item {
    id: card

    required property string toastId
    required property string title
    required property string body
    required property string kind
    required property string symbol

    signal clicked()
    signal closed()
    signal hoverChanged(bool hovering)

    // An error's whole text matters: its body wraps onto a few lines, and what still does not
    // fit shows in the tooltip.
    readonly property int bodyLines: kind === "error" ? 4 : 1

    readonly property color accent: kind === "done" ? Theme.success : kind === "error" ? Theme.danger : Theme.accent

    width: 320
    height: row.implicitHeight + 16

    Accessible.role: Accessible.Button
    Accessible.name: body.length === 0 ? title : title + ", " + body

    SoftShadow {
        objectName: "toastShadow"
        anchors.fill: parent
        anchors.margins: -extent
        anchors.topMargin: -extent + 12
        anchors.bottomMargin: -extent - 12
        radius: 10
        blur: 24
        color: Qt.rgba(0, 0, 0, 0.45)
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.surface3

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

    HoverHandler {
        id: hover
        onHoveredChanged: card.hoverChanged(hovered)
    }
    TapHandler { onTapped: card.clicked() }

    Row {
        id: row
        x: 12
        y: 8
        width: parent.width - 12 - 8
        spacing: 8

        Item {
            width: 16
            height: mark.implicitHeight + 2
            QVIcon {
                id: mark
                objectName: "toastSymbol"
                y: 2
                anchors.horizontalCenter: parent.horizontalCenter
                name: card.symbol
                // QV.Font.icon: 11 points, medium.
                size: 11
                weight: Font.Medium
                color: card.accent
            }
        }

        Item {
            // What the symbol, the close button, the space before it and three gaps leave.
            width: row.width - 16 - closeButton.width - 4 - 3 * row.spacing
            height: texts.implicitHeight

            Column {
                id: texts
                width: parent.width
                spacing: 2
                Text {
                    id: titleText
                    objectName: "toastTitle"
                    width: parent.width
                    text: card.title
                    textFormat: Text.PlainText
                    font: QV.Font.bodySemibold
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    id: bodyText
                    objectName: "toastBody"
                    width: parent.width
                    visible: card.body.length > 0
                    text: card.body
                    textFormat: Text.PlainText
                    font: QV.Font.label
                    color: Theme.textMuted
                    wrapMode: card.bodyLines > 1 ? Text.Wrap : Text.NoWrap
                    elide: Text.ElideRight
                    maximumLineCount: card.bodyLines
                }
            }

            // The whole text when the card cuts it, wrapped as the card's own text is, over it.
            OptionalHelp {
                objectName: "toastHelp"
                readonly property bool needed: titleText.truncated || bodyText.truncated
                text: !needed ? undefined : card.body.length === 0 ? card.title : card.title + "\n" + card.body
                maximumWidth: 480
            }
        }

        Item { width: 4; height: 1 }

        IconButtonStyle {
            id: closeButton
            objectName: "toastClose"
            y: -2
            symbol: "xmark"
            Accessible.name: "Dismiss"
            OptionalHelp { text: "Dismiss" }
            onClicked: card.closed()
        }
    }
}
