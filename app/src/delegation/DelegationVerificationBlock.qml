import QtQuick
import QtQuick.Layouts
import Ormiva

// The latest verification run of a delegation card: each command with its mark, its command
// line shortened in the middle, its status, and its output in the transcript's tool-result view.
Rectangle {
    id: block

    required property DelegationCardModel card

    implicitHeight: entries.implicitHeight + 16
    radius: 6
    color: Theme.surface1

    ColumnLayout {
        id: entries
        x: 8
        y: 8
        width: block.width - 16
        spacing: 4

        Repeater {
            model: block.card.verificationRows
            delegate: ColumnLayout {
                id: entry
                required property string command
                required property bool passed
                required property string status
                required property string output
                objectName: "verificationEntry"
                Layout.fillWidth: true
                spacing: 2

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    QVIcon {
                        name: entry.passed ? "checkmark" : "xmark"
                        // QV.Font.iconSmall: 9 points, bold.
                        size: 9
                        weight: Font.Bold
                        color: entry.passed ? Theme.success : Theme.danger
                    }
                    Text {
                        objectName: "commandLine"
                        // Whole points, as the layout hands them out: a width rounded below the
                        // text's own would shorten even a short command.
                        Layout.fillWidth: true
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: entry.command
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: QV.Font.monoSmall
                        color: Theme.text
                    }
                    Text {
                        objectName: "commandStatus"
                        text: entry.status
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: entry.passed ? Theme.textMuted : Theme.danger
                    }
                    Item { Layout.fillWidth: true }
                }
                ToolResultView {
                    objectName: "commandOutput"
                    Layout.fillWidth: true
                    visible: entry.output !== ""
                    text: entry.output
                    failed: !entry.passed
                    rawIdentifier: ""
                }
            }
        }
    }
}
