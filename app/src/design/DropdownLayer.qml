import QtQuick
import Ormiva

// Draws the host's open menu beside its anchor, below it when it fits and above
// otherwise, and closes it on a click anywhere outside. Closed, it lets every click
// through.
Item {
    id: menuLayer

    readonly property DropdownController controller: DropdownScope.controller
    readonly property bool open: controller !== null && controller.isOpen
    readonly property rect frame: open ? controller.menuFrameIn(width, height) : Qt.rect(0, 0, 0, 0)

    visible: open

    // Invisible but hit-testable; the click that closes the menu goes no further.
    MouseArea {
        objectName: "dropdownBackdrop"
        anchors.fill: parent
        onClicked: menuLayer.controller.close()
        Accessible.ignored: true
    }

    Item {
        objectName: "dropdownMenu"
        x: menuLayer.frame.x
        y: menuLayer.frame.y
        width: menuLayer.frame.width
        height: menuLayer.frame.height

        // Clicks inside the menu that no row takes (a disabled row, the gaps) keep it open.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Loader {
            anchors.fill: parent
            active: menuLayer.open
            sourceComponent: menuLayer.controller && menuLayer.controller.gridColumns > 1 ? gridMenu : listMenu
        }
    }

    Component {
        id: listMenu
        DropdownList {
            header: menuLayer.controller.header
        }
    }

    Component {
        id: gridMenu
        DropdownMarkGrid {
            header: menuLayer.controller.header
            columns: menuLayer.controller.gridColumns
        }
    }
}
