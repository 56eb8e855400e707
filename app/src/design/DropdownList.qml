import QtQuick
import QtQuick.Controls
import Ormiva

// The open menu as a list: every row of the controller's open menu, the highlight,
// pointer hover and clicks. Keys are the controller's. Its frame is exactly
// `width` × `height`; row heights match the controller's computed height.
MenuChrome {
    id: list

    readonly property DropdownController controller: DropdownScope.controller
    property var header: undefined

    readonly property real contentHeight: flick.contentHeight

    function reveal(index) {
        const row = index >= 0 ? rows.itemAt(index) : null
        if (!row)
            return
        const top = column.y + row.y
        flick.contentY = controller.revealOffset(flick.contentY, flick.height, top, top + row.height)
    }

    Flickable {
        id: flick
        objectName: "dropdownScroll"
        width: list.width
        height: list.height
        contentWidth: width
        contentHeight: column.implicitHeight + 8
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 4
            y: 4
            width: flick.width - 8
            spacing: 2

            Item {
                objectName: "dropdownHeader"
                visible: list.header !== undefined
                width: column.width
                height: 24
                Text {
                    x: 8
                    width: parent.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: list.header ?? ""
                    textFormat: Text.PlainText
                    font: QV.Font.section
                    color: Theme.textMuted
                    elide: Text.ElideRight
                }
            }

            Repeater {
                id: rows
                model: list.controller ? list.controller.items : null
                delegate: DropdownRow {
                    width: column.width
                    controller: list.controller
                }
            }
        }
    }

    Connections {
        target: list.controller
        function onSelectedIndexChanged() { list.reveal(list.controller.selectedIndex) }
    }
    Component.onCompleted: reveal(controller ? controller.selectedIndex : -1)
}
