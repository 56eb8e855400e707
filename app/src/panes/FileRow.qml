import QtQuick
import QtQuick.Layouts
import Ormiva

// One entry of a files pane's tree: a folder opens or closes with a click, anything
// else is previewed. A right click offers open, reveal and copy-path.
Item {
    id: row

    property FilesPaneModel pane
    property string path
    property string name
    property int depth: 0
    property bool folder: false
    property bool expanded: false
    readonly property bool selected: pane !== null && pane.selectedPath === path

    // A path that is no longer a folder is treated as a file.
    function activate() {
        if (pane.isFolder(path))
            pane.toggleExpanded(path)
        else
            pane.select(path)
    }

    implicitHeight: 30

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: activate()

    RowChrome {
        anchors.fill: parent
        selected: row.selected
        indent: row.depth * 12
        onClicked: row.activate()

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            Item {
                Layout.preferredWidth: 10
                Layout.preferredHeight: 10
                QVIcon {
                    anchors.centerIn: parent
                    visible: row.folder
                    name: "chevron.right"
                    size: 9
                    weight: Font.Bold
                    color: Theme.textMuted
                    rotation: row.expanded ? 90 : 0
                }
            }
            QVIcon {
                Layout.preferredWidth: 12
                name: row.pane ? row.pane.symbol(row.path) : ""
                size: 11
                weight: Font.Medium
                color: row.folder ? Theme.accent : Theme.textMuted
            }
            Text {
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: QV.Font.caption
                color: row.selected ? Theme.text : Theme.textMuted
            }
        }
    }

    QVContextMenuModifier {
        menuWidth: 220
        items: () => {
            const controller = DropdownScope.controller
            const fresh = () => controller ? controller.newSource() : ""
            return [
                { id: fresh(), title: "Open in default app", symbol: "arrow.up.forward.app",
                  action: () => FileActions.openWithDefaultApp(row.path) },
                { id: fresh(), title: "Show in Files", symbol: "folder",
                  action: () => FileActions.reveal(row.path, row.pane.root) },
                { id: fresh(), title: "Copy path", symbol: "doc.on.doc",
                  action: () => FileActions.copyPath(row.path) }
            ]
        }
    }
}
