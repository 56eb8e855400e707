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

    // Made from their files when a menu first opens: a window's start, which opens none, does
    // without them.
    Component {
        id: listMenu
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/DropdownList.qml", {
                header: Qt.binding(() => menuLayer.controller.header)
            })
        }
    }

    Component {
        id: gridMenu
        Loader {
            Component.onCompleted: setSource("qrc:/Ormiva/DropdownMarkGrid.qml", {
                header: Qt.binding(() => menuLayer.controller.header),
                columns: Qt.binding(() => menuLayer.controller.gridColumns)
            })
        }
    }
}
