import QtQuick
import QtQuick.Layouts
import Ormiva

// The strip under a terminal: engine, branch and folder.
Rectangle {
    id: footer

    required property LaneCardModel card

    implicitHeight: row.implicitHeight + 8
    color: Theme.surface1

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8

        Text {
            objectName: "footerEngine"
            text: footer.card.engineName
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Text {
            visible: footer.card.branch !== ""
            Layout.maximumWidth: implicitWidth
            Layout.fillWidth: true
            text: "· " + footer.card.branch
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Text {
            objectName: "footerFolder"
            Layout.maximumWidth: implicitWidth
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: footer.card.displayPath
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
    }
}
