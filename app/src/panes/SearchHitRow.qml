import QtQuick
import QtQuick.Layouts
import Ormiva

// One hit of a files pane's filter: its name and the folder it lies in. A folder hit
// clears the filter (the tree comes back); any other hit is previewed.
RowChrome {
    id: row

    property FilesPaneModel pane
    property string path
    property string name
    property string folderPart

    selected: pane !== null && pane.selectedPath === path

    function activate() {
        if (pane.isFolder(path))
            pane.filter = ""
        else
            pane.select(path)
    }

    onClicked: activate()

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: activate()

    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        QVIcon {
            Layout.preferredWidth: 12
            name: row.pane ? row.pane.symbol(row.path) : ""
            size: 11
            weight: Font.Medium
            color: Theme.textMuted
        }
        Text {
            objectName: "hitName"
            text: row.name
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: QV.Font.caption
            color: row.selected ? Theme.text : Theme.textMuted
        }
        Text {
            objectName: "hitFolder"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: row.folderPart
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideMiddle
            font: QV.Font.badge
            color: Theme.textMuted
        }
    }
}
