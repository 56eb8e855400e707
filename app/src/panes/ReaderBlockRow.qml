import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// One reader block, drawn by its kind. A tool row's output stays folded until asked for;
// the row keeps that choice while its block keeps its id.
Item {
    id: row

    required property var blockId
    required property string kind
    required property string text
    required property var detail
    required property string title
    required property string output
    required property string outputSummary
    required property string symbol
    property bool outputExpanded: false

    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        width: row.width
        sourceComponent: row.kind === "assistant" ? answer
                       : row.kind === "tool" ? tool
                       : row.kind === "user" ? prompt : other
    }

    Component {
        id: answer
        MarkdownView {
            width: row.width
            text: row.text
        }
    }

    Component {
        id: tool
        ColumnLayout {
            width: row.width
            spacing: 4

            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(24, header.implicitHeight)

                RowLayout {
                    id: header
                    anchors.fill: parent
                    spacing: 8
                    QVIcon { name: row.symbol; size: 11; weight: Font.Medium; color: Theme.textMuted }
                    Text {
                        Layout.fillWidth: true
                        text: row.title
                        textFormat: Text.PlainText
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        visible: row.detail !== undefined && row.detail !== null
                        text: visible ? row.detail : ""
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                }
                OptionalHelp { text: row.title }
            }
            T.AbstractButton {
                objectName: "outputToggle"
                visible: row.output.length > 0
                padding: 0
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                Accessible.name: row.outputExpanded ? "Collapse tool output" : "Expand tool output"
                Accessible.description: row.outputSummary
                onClicked: row.outputExpanded = !row.outputExpanded
                contentItem: RowLayout {
                    spacing: 4
                    QVIcon {
                        name: row.outputExpanded ? "chevron.down" : "chevron.right"
                        // QV.Font.iconSmall: 9 points, bold.
                        size: 9; weight: Font.Bold
                        color: Theme.textMuted
                    }
                    Text { text: row.outputSummary; textFormat: Text.PlainText; font: QV.Font.caption; color: Theme.textMuted }
                }
            }
            TextEdit {
                objectName: "toolOutput"
                Layout.fillWidth: true
                visible: row.outputExpanded && row.output.length > 0
                text: row.output
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: QV.Font.monoSmall
                color: Theme.textMuted
            }
        }
    }

    Component {
        id: prompt
        RowLayout {
            width: row.width
            Item { Layout.fillWidth: true; Layout.minimumWidth: 24 }
            Rectangle {
                Layout.maximumWidth: row.width - 24
                implicitWidth: bubble.implicitWidth + 32
                implicitHeight: bubble.implicitHeight + 24
                radius: 10
                color: Theme.surface3
                TextEdit {
                    id: bubble
                    x: 16
                    y: 12
                    width: Math.min(implicitWidth, row.width - 24 - 32)
                    text: row.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: QV.Font.transcript
                    color: Theme.text
                }
            }
        }
    }

    Component {
        id: other
        TextEdit {
            width: row.width
            text: row.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: QV.Font.mono
            color: Theme.textMuted
        }
    }
}
