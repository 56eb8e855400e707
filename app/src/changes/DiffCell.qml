import QtQuick
import QtQuick.Templates as T
import Ormiva

// One column's cell of a diff row: a hunk header, a collapsed run of unchanged lines that
// expands every run when pressed, or a numbered line with its coloured, selectable code.
// Every text from the repository is drawn as plain text.
Item {
    id: cell

    required property DiffViewModel diff
    required property int rowKind
    required property string header
    required property string hint
    required property int hidden
    required property var line
    // "unified", "old" or "new".
    required property string side
    required property real contentWidth
    required property real offset

    clip: true

    readonly property color markerColor: line.marker === "+" ? Theme.success
                                         : line.marker === "-" ? Theme.danger : Theme.textMuted

    Item {
        id: content
        x: -cell.offset
        width: Math.max(cell.contentWidth, cell.width)
        height: cell.height

        Rectangle {
            objectName: "diffHeaderRow"
            anchors.fill: parent
            visible: cell.rowKind === DiffViewModel.HeaderRow
            color: Theme.surface2

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Text {
                    visible: cell.side !== "unified"
                    text: cell.side === "old" ? "Old" : "New"
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
                Text {
                    objectName: "diffHunkHeader"
                    text: cell.header
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.accent
                }
                Text {
                    objectName: "diffHunkHint"
                    text: cell.hint
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
            }
        }

        T.AbstractButton {
            objectName: "diffCollapsedRow"
            width: cell.width
            height: parent.height
            x: cell.offset
            visible: cell.rowKind === DiffViewModel.CollapsedRow
            enabled: visible
            Accessible.name: label.text
            onClicked: cell.diff.collapse = false

            background: Rectangle { color: Theme.surface1 }
            contentItem: Row {
                leftPadding: 8
                spacing: 8
                QVIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.and.down"
                    color: Theme.textMuted
                }
                Text {
                    id: label
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Show " + cell.hidden + " unchanged lines"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }

        Rectangle {
            objectName: "diffLineRow"
            anchors.fill: parent
            visible: cell.rowKind === DiffViewModel.LineRow
            color: !cell.line.present ? Theme.surface0
                   : cell.line.marker === "+" ? Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12)
                   : cell.line.marker === "-" ? Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.12) : Theme.surface0

            Row {
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    objectName: "diffOldNumber"
                    visible: cell.line.showsOld === true
                    width: cell.diff.gutterWidth + 4
                    rightPadding: 4
                    horizontalAlignment: Text.AlignRight
                    text: cell.line.oldNumber ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                    Accessible.ignored: true
                }
                Text {
                    objectName: "diffNewNumber"
                    visible: cell.line.showsNew === true
                    width: cell.diff.gutterWidth + 4
                    rightPadding: 4
                    horizontalAlignment: Text.AlignRight
                    text: cell.line.newNumber ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                    Accessible.ignored: true
                }
                Text {
                    objectName: "diffMarker"
                    width: 16
                    text: cell.line.marker ?? " "
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: cell.markerColor
                }
                TextEdit {
                    id: code
                    objectName: "diffCode"
                    visible: cell.line.present === true
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    font: cell.diff.codeFont
                    color: Theme.text
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.text

                    CodeBlockContent {
                        document: code.textDocument
                        code: cell.line.code ?? ""
                        language: cell.diff.language
                        font: cell.diff.codeFont
                        kindColors: [Theme.text, Theme.textMuted, Theme.codeString, Theme.codeNumber,
                            Theme.codeKeyword, Theme.codeType, Theme.codeFunction, Theme.textMuted,
                            Theme.codeAttribute]
                    }
                }
                Text {
                    objectName: "diffNoNewline"
                    visible: cell.line.noNewline === true
                    anchors.verticalCenter: parent.verticalCenter
                    text: "  No newline at end of file"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }
    }
}
