import QtQuick
import QtQuick.Templates as T
import Ormiva

// The round "+" at a gutter's centre: it opens the new-pane menu for that place.
T.AbstractButton {
    id: plus

    property bool menuOpen: false

    objectName: "gutterPlus"
    width: 22
    height: 22
    hoverEnabled: true
    Accessible.name: "New pane here"

    background: Item {
        SoftShadow {
            x: -extent
            y: -extent + 4
            width: parent.width + 2 * extent
            height: parent.height + 2 * extent
            radius: 11
            blur: 12
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.08)
        }
        Rectangle {
            anchors.fill: parent
            radius: 11
            color: Theme.surface2
        }
        Rectangle {
            anchors.fill: parent
            radius: 11
            color: Theme.hover
            opacity: plus.hovered || plus.menuOpen ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }
    }
    contentItem: Item {
        QVIcon {
            anchors.centerIn: parent
            name: "plus"
            size: 11
            weight: Font.Medium
            color: plus.menuOpen ? Theme.accent : plus.hovered ? Theme.text : Theme.textMuted
        }
    }

    OptionalHelp { text: "New pane here" }
}
