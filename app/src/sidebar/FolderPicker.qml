import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The chat list's folder choice: the selected workspace's name; its menu lists every open
// workspace and "Add folder…".
T.AbstractButton {
    id: picker

    required property SidebarModel model

    implicitHeight: 26
    Accessible.name: model.pickerTitle
    onClicked: model.openMenu(DropdownScope.controller, picker.mapToItem(DropdownScope.scope, 0, 0, width, height),
                              "picker", "", 280)

    contentItem: RowLayout {
        spacing: 4
        QVIcon {
            Layout.leftMargin: 12
            name: "folder"
            size: 11
            color: Theme.textMuted
        }
        Text {
            objectName: "pickerTitle"
            text: picker.model.pickerTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Layout.maximumWidth: 180
            font: QV.Font.caption
            color: Theme.textMuted
        }
        QVIcon {
            name: "chevron.down"
            size: 9
            color: Theme.textMuted
        }
        Item { Layout.fillWidth: true }
    }

    ControlFocus { radius: 6 }
}
