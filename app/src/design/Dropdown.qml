import QtQuick
import QtQuick.Templates as T
import Ormiva

// A button that opens a menu in its host's layer, anchored at its own frame. While
// its menu is open, changes to its items reach the menu. A click leaves the keyboard where
// it was (a text field keeps it, and gets it back when the menu closes); a menu opened from
// the keyboard gives the focus back to the button.
Item {
    id: trigger

    property var items: []
    property real menuWidth: 240
    property var header: undefined
    // "plain" (the label is the whole look), "icon", "primaryButton" or "secondaryButton".
    property string style: "plain"
    property int gridColumns: 1
    // The label of the button styles, and the symbol of the icon style.
    property string text
    property string symbol
    // The label of the plain style.
    default property alias label: labelArea.data

    readonly property DropdownController controller: DropdownScope.controller
    // Identity of this trigger's menus.
    readonly property string token: controller ? controller.newSource() : ""
    readonly property string watch: controller ? controller.watchText(items, header) : ""
    readonly property Item button: style === "plain" ? plainButton : styledButton.item
    // Whether the host shows this trigger's menu now.
    readonly property bool menuOpen: !!controller && controller.isOpen && controller.source === token

    function openMenu() {
        if (!controller)
            return
        const anchor = trigger.mapToItem(DropdownScope.scope, 0, 0, trigger.width, trigger.height)
        // No focus action: closing gives the keyboard back to whoever had it, this button only
        // when the menu was opened from the keyboard.
        controller.open(anchor, items, menuWidth, header, token, null, null, gridColumns)
    }

    implicitWidth: style === "plain" ? labelArea.childrenRect.width : styledButton.implicitWidth
    implicitHeight: style === "plain" ? labelArea.childrenRect.height : styledButton.implicitHeight

    onWatchChanged: if (controller) controller.refresh(token, items, header)

    Item {
        id: labelArea
        anchors.fill: parent
        visible: trigger.style === "plain"
    }

    T.AbstractButton {
        id: plainButton
        anchors.fill: parent
        visible: trigger.style === "plain"
        enabled: visible
        // Reached with Tab; a click does not take the keyboard from the field being typed in.
        focusPolicy: Qt.TabFocus
        onClicked: trigger.openMenu()
        Accessible.name: trigger.text

        ControlFocus { radius: 6 }
    }

    Loader {
        id: styledButton
        anchors.fill: parent
        active: trigger.style !== "plain"
        sourceComponent: trigger.style === "icon" ? iconButton : textButton
    }

    Component {
        id: iconButton
        IconButtonStyle {
            focusPolicy: Qt.TabFocus
            symbol: trigger.symbol
            onClicked: trigger.openMenu()
        }
    }

    Component {
        id: textButton
        QVButtonStyle {
            focusPolicy: Qt.TabFocus
            text: trigger.text
            kind: trigger.style === "primaryButton" ? "primary" : "secondary"
            onClicked: trigger.openMenu()
        }
    }
}
