import QtQuick
import QtQuick.Layouts
import Ormiva

// A saved workspace whose folder is gone: its name, "Not found", and the button (or the right
// click's menu) that removes it with its saved panes and chats.
Item {
    id: missing

    // The list line this row draws (typed as Item: that line loads this file).
    required property Item view

    readonly property bool closing: view.sidebar.closingId === view.key

    implicitHeight: 30

    RowChrome {
        id: chrome
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: missing.view.title + ", folder not found"

        QVIcon {
            name: "exclamationmark.triangle"
            size: 11
            color: Theme.warning
        }
        Text {
            objectName: "missingWorkspaceName"
            Layout.fillWidth: true
            text: missing.view.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: QV.Font.body
            color: Theme.textMuted
        }
        Text {
            objectName: "missingWorkspaceState"
            visible: !missing.closing
            text: "Not found"
            font: QV.Font.caption
            color: Theme.warning
        }
        IconButtonStyle {
            id: removeButton
            objectName: "removeMissingWorkspace"
            visible: !missing.closing
            symbol: "xmark"
            Accessible.name: "Remove " + missing.view.title
            onClicked: missing.view.sidebar.askToClose(missing.view.key)
            OptionalHelp { text: "Remove this folder and its saved panes and chats" }
        }
        CloseConfirmation {
            visible: missing.closing
            sidebar: missing.view.sidebar
        }
    }
    // Behind the button: the row itself says where the folder was.
    OptionalHelp {
        anchors.fill: chrome
        z: -1
        text: missing.view.detail + " is no longer there. Its panes and chats are kept until you remove it."
    }
    RightClickCatcher {
        anchors.fill: chrome
        onRightClick: (position) => missing.view.sidebar.openMenu(DropdownScope.controller,
                                                                  Qt.rect(position.x, position.y, 0, 0),
                                                                  "missingWorkspace", missing.view.key, 200)
    }
}
