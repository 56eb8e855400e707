import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The strip above every page: the mode picker in the centre; at the right the ready update's
// pill, the creation control of the mode, the grid-layout menu (Code mode) and the appearance toggle. It keeps
// no state of its own.
Item {
    id: bar

    required property MainWindowState windowState
    readonly property LaneStore store: windowState.laneStore
    readonly property var creation: windowState.creationControl

    implicitHeight: 52

    Rectangle {
        objectName: "modePicker"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 4
        width: modeRow.implicitWidth + 4
        height: modeRow.implicitHeight + 4
        radius: 10
        color: Theme.surface1

        Row {
            id: modeRow
            anchors.centerIn: parent
            spacing: 2

            Repeater {
                model: ["Agent", "Code", "Chat"]

                T.AbstractButton {
                    id: modeButton
                    required property string modelData
                    readonly property bool current: bar.store.mode === modelData

                    objectName: "mode" + modelData
                    implicitWidth: contentItem.implicitWidth + 24
                    implicitHeight: contentItem.implicitHeight + 8
                    Accessible.name: modelData + " Mode"
                    onClicked: bar.windowState.chooseMode(modelData)

                    background: Rectangle {
                        radius: 6
                        color: modeButton.current ? Theme.surface2 : "transparent"
                    }
                    contentItem: Text {
                        text: modeButton.modelData
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font: modeButton.current ? QV.Font.bodySemibold : QV.Font.body
                        color: modeButton.current ? Theme.text : Theme.textMuted
                    }
                    ControlFocus { radius: 6 }
                }
            }
        }
    }

    RowLayout {
        objectName: "topBarActions"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 4
        spacing: 4

        UpdatePill {
            updater: bar.windowState.updater
        }

        IconButtonStyle {
            objectName: "creationButton"
            visible: bar.creation.kind !== "newPane"
            symbol: bar.creation.symbol
            Accessible.name: bar.creation.help
            OptionalHelp { text: bar.creation.help }
            onClicked: {
                if (bar.creation.kind === "newAgent")
                    CommandBus.post("qv.newAgent")
                else
                    bar.windowState.showNewLane = true
            }
        }

        IconButtonStyle {
            id: newPaneButton
            objectName: "newPaneButton"
            visible: bar.creation.kind === "newPane"
            symbol: "plus"
            Accessible.name: bar.creation.help
            OptionalHelp { text: bar.creation.help }
            onClicked: bar.windowState.openNewPaneMenu(
                DropdownScope.controller,
                newPaneButton.mapToItem(DropdownScope.scope, 0, 0, newPaneButton.width, newPaneButton.height))
        }

        Dropdown {
            objectName: "layoutMenu"
            visible: bar.store.mode === "Code"
            menuWidth: 280
            header: "Layout"
            text: "Layout"
            items: bar.windowState.layoutChoices().map(choice => ({
                id: choice.id,
                title: choice.title,
                detail: choice.detail,
                symbol: choice.symbol,
                checked: choice.layout === bar.store.gridLayout,
                action: () => bar.windowState.chooseGridLayout(choice.layout)
            }))

            QVIcon {
                width: 20
                height: 20
                name: bar.windowState.layoutChoices().find(choice => choice.layout === bar.store.gridLayout).symbol
                size: 13
                color: Theme.textMuted
            }
            OptionalHelp { text: "Layout" }
        }

        IconButtonStyle {
            objectName: "appearanceToggle"
            symbol: Theme.dark ? "sun.max" : "moon"
            Accessible.name: "Toggle appearance (Ctrl+Shift+A)"
            OptionalHelp { text: "Toggle appearance (Ctrl+Shift+A)" }
            onClicked: bar.windowState.toggleAppearance(Theme.dark)
        }
    }
}
