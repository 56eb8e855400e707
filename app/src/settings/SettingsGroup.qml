import QtQuick
import Ormiva

// A titled box of settings rows. Give it a width; its children (usually SettingsRow) stack
// in the box without spacing and take the box's width, each bringing its own insets.
Column {
    id: group

    property string title
    default property alias rows: box.data

    spacing: 4

    Text {
        objectName: "groupTitle"
        text: group.title
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.textMuted
    }

    Item {
        width: group.width
        height: box.implicitHeight

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Theme.surface3
            opacity: 0.5
        }

        Column {
            id: box
            objectName: "groupBox"
            width: parent.width
        }
    }
}
