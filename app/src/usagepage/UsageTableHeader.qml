import QtQuick
import QtQuick.Layouts
import Ormiva

// The header row of a usage table over its columns: each {title, width, trailing}; a column
// without a width takes what the fixed ones leave. Data rows use the same widths and spacing, so
// the columns line up.
Item {
    id: header

    property var columns: []

    implicitHeight: 28

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Repeater {
            model: header.columns

            Text {
                required property var modelData
                Layout.fillWidth: !modelData.width
                Layout.preferredWidth: modelData.width ?? -1
                text: modelData.title
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
                horizontalAlignment: modelData.trailing ? Text.AlignRight : Text.AlignLeft
                elide: Text.ElideRight
            }
        }
    }
}
