import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The latest review's findings on a delegation card: who reviewed which round, a copy
// button, and the findings in a scroll area at most 260 points high, selectable.
Rectangle {
    id: block

    required property DelegationCardModel card

    implicitHeight: column.implicitHeight + 16
    radius: 6
    color: Theme.surface1

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: block.width - 16
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "findingsHeader"
                text: block.card.findingsHeader
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Item { Layout.fillWidth: true }
            IconButtonStyle {
                objectName: "copyFindings"
                symbol: "doc.on.doc"
                Accessible.name: "Copy findings"
                onClicked: block.card.copyFindings()
                OptionalHelp { text: "Copy findings" }
            }
        }

        Flickable {
            objectName: "findingsScroll"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(findingsText.implicitHeight, 260)
            contentHeight: findingsText.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: PaneScrollBar {}

            TextEdit {
                id: findingsText
                objectName: "findingsText"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: block.card.findings
                textFormat: TextEdit.PlainText
                font: QV.Font.monoSmall
                color: Theme.text
                selectionColor: Theme.accentSoft
            }
        }
    }
}
