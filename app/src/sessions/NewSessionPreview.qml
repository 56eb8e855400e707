import QtQuick
import Ormiva

// The New-session form's "Will launch": one row per session the sheet would start.
Column {
    id: preview

    required property NewSessionSheetModel sheet

    objectName: "willLaunch"
    visible: preview.sheet.launchPreview.length > 0
    spacing: 4

    NewSessionSectionTitle { text: "Will launch" }
    Repeater {
        model: preview.sheet.launchPreview
        delegate: Rectangle {
            required property var modelData
            objectName: "launchRow:" + modelData.number
            width: parent.width
            height: 30
            radius: 6
            color: Qt.rgba(Theme.surface3.r, Theme.surface3.g, Theme.surface3.b, 0.6 * Theme.surface3.a)
            Row {
                x: 8
                width: parent.width - 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    horizontalAlignment: Text.AlignRight
                    text: modelData.number
                    textFormat: Text.PlainText
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
                QVIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.symbol
                    size: 9
                    color: Theme.textMuted
                }
                Text {
                    id: engineName
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.name
                    textFormat: Text.PlainText
                    font: QV.Font.body
                    color: Theme.textMuted
                }
                Text {
                    objectName: "launchDetail"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 14 - 9 - engineName.width - 24
                    horizontalAlignment: Text.AlignRight
                    text: modelData.detail
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: QV.Font.monoSmall
                    color: Theme.textMuted
                }
            }
        }
    }
}
