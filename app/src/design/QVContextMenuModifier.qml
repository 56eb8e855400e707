import QtQuick
import Ormiva

// Gives its parent view a context menu: a right click or Control-click opens the
// host's menu at the pointer with items built at that moment. The view becomes
// focusable (with a ring), and focus returns to it when the menu closes. Place it as
// the last child of the view.
Item {
    id: modifier

    property real menuWidth: 220
    property var header: undefined
    // Returns the items; called at each click.
    property var items: function() { return [] }

    function openAt(position) {
        const list = items()
        const controller = DropdownScope.controller
        if (!list || list.length === 0 || !controller)
            return
        controller.open(Qt.rect(position.x, position.y, 0, 0), list, menuWidth, header,
                        controller.newSource(), null, () => modifier.forceActiveFocus(), 1)
    }

    anchors.fill: parent
    activeFocusOnTab: true

    RightClickCatcher {
        anchors.fill: parent
        onRightClick: (position) => modifier.openAt(position)
    }

    ControlFocus { radius: 6 }
}
