import QtQuick
import Ormiva

// One pill of the control bar from the pills' description of it: a plain dropdown with
// the pill as its label, or the bare pill when it has no menu.
Item {
    id: slot

    // A value of ComposerPills (engine, workingDirectory, model, effort or permissions).
    property var pill: ({ shown: false })
    property string name
    property ComposerPills pills

    readonly property var menuItems: {
        const rows = pill.items ?? []
        return rows.map((row, index) => Object.assign({}, row, row.divider ? {} : {
            action: () => slot.pills.choose(slot.name, index)
        }))
    }

    visible: !!pill.shown
    implicitWidth: visible ? (pill.hasMenu ? dropdown.implicitWidth : bare.implicitWidth) : 0
    implicitHeight: 26

    Dropdown {
        id: dropdown
        objectName: slot.name + "Pill"
        anchors.fill: parent
        visible: !!slot.pill.hasMenu
        enabled: visible && !slot.pill.disabled
        opacity: enabled ? 1 : 0.5
        items: slot.menuItems
        menuWidth: slot.pill.menuWidth ?? 240
        header: slot.pill.header
        text: slot.pill.accessibilityLabel ?? slot.pill.text ?? ""

        ComposerPill {
            icon: slot.pill.icon
            text: slot.pill.text ?? ""
            chevron: !!slot.pill.chevron
            active: !!slot.pill.active
            danger: !!slot.pill.danger
        }
    }

    ComposerPill {
        id: bare
        objectName: slot.name + "Pill"
        visible: !slot.pill.hasMenu
        icon: slot.pill.icon
        text: slot.pill.text ?? ""
    }

    // Hidden while the menu is open: the help would cover its entries.
    OptionalHelp {
        text: dropdown.menuOpen ? undefined : slot.pill.tooltip
    }
}
