import QtQuick
import QtQuick.Layouts
import Ormiva

// The chat search: the list shows matches while it holds text. Escape empties a filled field
// (and is used); in an empty field it is left to others.
Rectangle {
    id: search

    required property SidebarModel model

    function focusField() { field.forceActiveFocus() }

    implicitHeight: 30
    radius: 6
    color: Theme.surface3

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        QVIcon {
            name: "magnifyingglass"
            size: 11
            color: Theme.textMuted
        }
        TextInput {
            id: field
            objectName: "sidebarSearchField"
            Layout.fillWidth: true
            clip: true
            text: search.model.query
            font: QV.Font.caption
            color: Theme.text
            selectionColor: Theme.accent
            onTextEdited: search.model.query = text
            Keys.onEscapePressed: (event) => {
                if (text === "") {
                    event.accepted = false
                    return
                }
                search.model.query = ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: field.text === ""
                text: "Search chats"
                font: QV.Font.caption
                color: Theme.textFaint
            }
        }
        IconButtonStyle {
            objectName: "clearSearch"
            visible: search.model.query !== ""
            symbol: "xmark.circle.fill"
            Accessible.name: "Clear search"
            onClicked: {
                search.model.query = ""
                field.forceActiveFocus()
            }
            OptionalHelp { text: "Clear search" }
        }
    }
}
