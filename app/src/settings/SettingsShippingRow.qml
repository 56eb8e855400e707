import QtQuick
import QtQuick.Layouts
import Ormiva

// The explained setting row of the Updates and Privacy groups: a title over a SettingsExplanation
// (the detail on one line, or a summary whose "Show details" unfolds it), and the controls at the
// right at their own width. Controls that are not visible take no room.
Item {
    id: row

    property string title
    property string detail
    property var summary: undefined
    default property alias control: controlArea.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: layout.implicitWidth + 32
    implicitHeight: layout.implicitHeight + 24

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font: QV.Font.bodyMedium
                color: Theme.text
                elide: Text.ElideRight
            }
            SettingsExplanation {
                Layout.fillWidth: true
                detail: row.detail
                summary: row.summary
            }
        }

        // The flexible space between them, at least 8 points.
        Item { Layout.preferredWidth: 8 }

        Row {
            id: controlArea
            objectName: "rowControl"
            Layout.alignment: Qt.AlignVCenter
            Layout.minimumWidth: implicitWidth
            spacing: 8
        }
    }
}
