import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// One changed file: icon, name, folder, status letter and line counts; a click selects it.
// Paths come from the repository and are drawn as plain text.
T.AbstractButton {
    id: row

    required property string path
    required property string name
    required property string directory
    required property string status
    required property string statusTone
    required property string additions
    required property string deletions
    required property string symbol
    required property bool selected
    required property string accessibleLabel

    readonly property color statusColor: statusTone === "success" ? Theme.success
                                         : statusTone === "danger" ? Theme.danger : Theme.textMuted

    implicitHeight: 30
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.selected: selected

    background: Rectangle {
        radius: 6
        color: row.selected ? Theme.surface2 : row.hovered ? Theme.hover : Theme.surface0
    }

    contentItem: RowLayout {
        spacing: 4

        QVIcon {
            Layout.leftMargin: 8
            Layout.preferredWidth: 15
            name: row.symbol
            color: Theme.textMuted
        }
        Text {
            objectName: "fileName"
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: 24
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font: QV.Font.label
            color: Theme.text
        }
        Text {
            objectName: "fileDirectory"
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: 0
            visible: row.directory !== ""
            text: row.directory
            textFormat: Text.PlainText
            elide: Text.ElideLeft
            font: QV.Font.caption
            color: Theme.textMuted
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            objectName: "statusBox"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            radius: 4
            color: Qt.rgba(row.statusColor.r, row.statusColor.g, row.statusColor.b, 0.12)
            Text {
                anchors.centerIn: parent
                text: row.status
                textFormat: Text.PlainText
                font: QV.Font.badge
                color: row.statusColor
            }
        }
        Row {
            Layout.rightMargin: 8
            spacing: 2
            Text {
                text: "+" + row.additions
                textFormat: Text.PlainText
                font: QV.Font.monoSmall
                color: Theme.success
            }
            Text {
                text: "\u2212" + row.deletions
                textFormat: Text.PlainText
                font: QV.Font.monoSmall
                color: Theme.danger
            }
        }
    }

    OptionalHelp { text: row.path; monospaced: true }
}
