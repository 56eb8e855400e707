import QtQuick
import QtQuick.Controls
import Ormiva

// The text of a previewed file: one numbered row per line in the small monospaced
// font, coloured by the highlighter, scrolling both ways; below the last row a notice
// when the file was longer than the preview.
Item {
    id: preview

    property string text
    property bool truncated: false
    // A file extension or a fence word; may be empty.
    property string language

    CodePreviewLines {
        id: lines
        text: preview.text
        language: preview.language
        font: QV.Font.monoSmall
    }

    // Tabs stop every four columns, as the widest line is measured.
    FontMetrics {
        id: metrics
        font: QV.Font.monoSmall
    }

    ListView {
        id: list
        objectName: "codePreviewList"
        anchors.fill: parent
        clip: true
        model: lines
        topMargin: 8
        bottomMargin: 8
        contentWidth: lines.gutterWidth + 8 + lines.naturalWidth + 16
        flickableDirection: Flickable.HorizontalAndVerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: PaneScrollBar {}
        ScrollBar.horizontal: PaneScrollBar {}

        delegate: Row {
            id: row
            objectName: "codeRow"

            required property int number
            required property string lineText
            required property int carry

            height: 18

            Text {
                objectName: "lineNumber"
                width: lines.gutterWidth
                text: String(row.number)
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                font: QV.Font.monoSmall
                color: Theme.textMuted
            }
            Item {
                width: 8
                height: 1
            }
            TextEdit {
                id: line
                objectName: "lineText"
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                font: QV.Font.monoSmall
                color: Theme.text
                selectionColor: Theme.accentSoft
                selectedTextColor: Theme.text
                tabStopDistance: metrics.advanceWidth(" ") * 4

                // Coloured as the chat's code blocks are, from what the rows above left open.
                CodeBlockContent {
                    document: line.textDocument
                    code: row.lineText
                    language: preview.language
                    carry: row.carry
                    font: QV.Font.monoSmall
                    kindColors: lines.coloured ? [Theme.text, Theme.textMuted, Theme.codeString, Theme.codeNumber,
                        Theme.codeKeyword, Theme.codeType, Theme.codeFunction, Theme.textMuted,
                        Theme.codeAttribute] : []
                }
            }
        }

        footer: preview.truncated ? notice : null

        Component {
            id: notice
            Text {
                objectName: "truncatedNotice"
                padding: 12
                text: "Preview truncated at 200 KB"
                font: QV.Font.caption
                color: Theme.textMuted
            }
        }
    }
}
