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
        // The branch takes at most a third of the strip; the folder has all the rest and is
        // cut in the middle only when it does not fit there.
        Text {
            objectName: "footerBranch"
            visible: footer.card.branch !== ""
            Layout.preferredWidth: Math.min(implicitWidth, row.width / 3)
            text: "· " + footer.card.branch
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Text {
            objectName: "footerFolder"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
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
