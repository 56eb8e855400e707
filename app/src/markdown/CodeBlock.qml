import QtQuick
import QtQuick.Controls
import Ormiva

// One fenced code block: the language word and a copy button over the
// highlighted code, in a rounded panel. Long lines scroll sideways; nothing wraps.
Item {
    id: block

    property string language
    // Held by the lines alone: a string property of its own would hand each delta's whole code to
    // the script engine's heap, which then collects more often the longer the code grows.
    property alias code: lines.code
    // Or the code as it grows, each delta handed over alone.
    property alias growing: lines.growing
    property bool copied: false

    implicitHeight: panel.height + 4

    Rectangle {
        id: panel
        y: 2
        width: parent.width
        height: column.implicitHeight
        radius: 6
        color: Theme.terminal

        Column {
            id: column
            width: parent.width

            Rectangle {
                id: header
                width: parent.width
                height: 28
                radius: panel.radius
                color: Theme.surface2

                // Square lower corners: only the panel's top corners are round.
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.radius
                    color: parent.color
                }

                Text {
                    objectName: "codeBlockLabel"
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: block.language === "" ? "code" : block.language
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }

                QVButtonStyle {
                    id: copyButton
                    objectName: "copyCodeButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "secondary"
                    small: true
                    OptionalHelp { text: "Copy code" }
                    Accessible.name: "Copy code"

                    contentItem: Row {
                        spacing: 4
                        readonly property color tint: block.copied ? Theme.success : Theme.textMuted
                        QVIcon {
                            objectName: "copyCodeSymbol"
                            anchors.verticalCenter: parent.verticalCenter
                            name: block.copied ? "checkmark" : "doc.on.doc"
                            // QV.Font.iconSmall: 9 points, bold.
                            size: 9
                            weight: Font.Bold
                            color: parent.tint
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: block.copied ? "Copied" : "Copy"
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: parent.tint
                        }
                    }

                    onClicked: {
                        lines.copy()
                        block.copied = true
                        reset.createObject(block)
                    }
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Theme.border
            }

            Flickable {
                id: codeArea
                width: parent.width
                height: lines.implicitHeight
                contentWidth: lines.width
                contentHeight: lines.implicitHeight
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                // The lines shown follow the transcript's viewport, not this sideways scroller.
                ViewportPassThrough { item: codeArea }

                CodeLines {
                    id: lines
                    objectName: "codeText"
                    width: Math.max(codeArea.width, naturalWidth + 2 * padding)
                    height: implicitHeight
                    padding: 12
                    language: block.language
                    font.family: QV.Font.mono.family
                    font.pointSize: QV.Font.mono.pointSize * 12.5 / 12
                    lineSpacing: 3
                    kindColors: [Theme.text, Theme.textMuted, Theme.codeString, Theme.codeNumber,
                        Theme.codeKeyword, Theme.codeType, Theme.codeFunction, Theme.textMuted,
                        Theme.codeAttribute]
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.text
                }
            }
        }
    }

    // Each copy schedules its own reset, never cancelled: the feedback ends
    // 1.2 seconds after the first of several quick clicks.
    Component {
        id: reset
        Timer {
            interval: 1200
            running: true
            onTriggered: {
                block.copied = false
                destroy()
            }
        }
    }
}
