import QtQuick
import QtQuick.Controls
import Ormiva

// An in-window sheet: dims the window, floats its content as a card (at the top or in
// the centre), hosts the card's own menus, and asks its owner to dismiss it on Escape or
// a click anywhere outside the card. The owner keeps `isPresented`; while it is false the
// layer shows nothing and every click passes through. After a dismissal the owner may give
// the keyboard back to where it was before the layer opened (`returnFocus()`).
Item {
    id: layer

    property bool isPresented: false
    // "top" (32 points below the top edge) or "center".
    property string alignment: "center"
    property bool scrolls: false
    // The height the card may take: the window content's, less 64 points.
    readonly property real modalAvailableHeight: Math.max(height - 64, 0)
    default property alias content: measured.data
    readonly property DropdownController dropdown: host.controller

    signal dismiss()

    // The item that last had the keyboard outside this layer while it was closed.
    property Item focusBefore: null

    function contains(ancestor, item) {
        for (let at = item ? item.parent : null; at; at = at.parent)
            if (at === ancestor)
                return true
        return false
    }

    function returnFocus() {
        const item = focusBefore
        if (item)
            Qt.callLater(() => { if (item.visible && item.enabled) item.forceActiveFocus() })
    }

    Connections {
        target: layer.Window.window
        function onActiveFocusItemChanged() {
            const item = layer.Window.activeFocusItem
            // Focus that moves up to a container only means its holder was disabled or hidden.
            const upward = layer.contains(item, layer.focusBefore)
            if (!layer.isPresented && item && !upward && item !== layer.Window.contentItem && !layer.contains(layer, item))
                layer.focusBefore = item
        }
    }

    enabled: isPresented
    Accessible.ignored: !isPresented
    onIsPresentedChanged: {
        if (isPresented)
            card.forceActiveFocus()
        else
            host.controller.close()
    }

    DropdownHost {
        id: host
        anchors.fill: parent

        Rectangle {
            objectName: "modalBackdrop"
            anchors.fill: parent
            color: "black"
            opacity: layer.isPresented ? 0.3 : 0
            Accessible.ignored: true
            Behavior on opacity {
                NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
            MouseArea {
                anchors.fill: parent
                enabled: layer.isPresented
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: layer.dismiss()
            }
        }

        SoftShadow {
            x: card.x - extent
            y: card.y - extent + 12
            width: card.width + 2 * extent
            height: card.height + 2 * extent
            visible: card.visible
            radius: 10
            blur: 24
            color: Qt.rgba(0, 0, 0, 0.3)
        }

        FocusScope {
            id: card
            objectName: "modalCard"
            // The card takes its content's size, no taller than the window allows.
            readonly property real naturalHeight: measured.childrenRect.height

            visible: layer.isPresented
            Accessible.role: Accessible.Dialog
            width: measured.childrenRect.width
            height: Math.min(layer.modalAvailableHeight, naturalHeight)
            x: (layer.width - width) / 2
            y: layer.alignment === "top" ? 32 : (layer.height - height) / 2

            // Escape dismisses unless one of the card's menus is open: that menu closes first.
            Keys.onEscapePressed: event => {
                if (host.controller.isOpen)
                    return
                layer.dismiss()
                event.accepted = true
            }

            // Clicks inside the card stay there.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
            }

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.surface2
            }

            RoundedClip {
                anchors.fill: parent
                radius: 10

                Flickable {
                    id: scroller
                    anchors.fill: parent
                    interactive: layer.scrolls && contentHeight > height
                    boundsBehavior: Flickable.StopAtBounds
                    contentWidth: width
                    contentHeight: card.naturalHeight
                    ScrollBar.vertical: ScrollBar { policy: layer.scrolls ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

                    Item {
                        id: measured
                        width: childrenRect.width
                        height: childrenRect.height
                    }
                }
            }
        }
    }
}
