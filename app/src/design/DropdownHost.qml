import QtQuick
import Ormiva

// Wraps a window's content (or a modal overlay's): owns its dropdown controller,
// hands it to every view inside (DropdownScope.controller), anchors menus in its own
// coordinates ("qv.window") and lays the menu layer over the content.
DropdownScope {
    id: host

    default property alias content: contentArea.data

    Item {
        id: contentArea
        anchors.fill: parent
    }

    DropdownLayer {
        anchors.fill: parent
    }
}
