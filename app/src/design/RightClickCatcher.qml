import QtQuick
import Ormiva

// Lies over a view and claims only right clicks and Control-clicks inside it,
// reporting where they happened in the host's coordinates. Every other press,
// hover and scroll reaches the views beneath.
MouseArea {
    id: catcher

    signal rightClick(point position)

    acceptedButtons: Qt.LeftButton | Qt.RightButton

    onPressed: (mouse) => {
        const controlClick = mouse.button === Qt.LeftButton && (mouse.modifiers & Qt.ControlModifier)
        if (mouse.button !== Qt.RightButton && !controlClick) {
            mouse.accepted = false
            return
        }
        const scope = DropdownScope.scope
        catcher.rightClick(scope ? catcher.mapToItem(scope, mouse.x, mouse.y) : Qt.point(mouse.x, mouse.y))
    }
}
