import QtQuick
import Ormiva

// The question a row asks before closing deletes chat history: the danger button closes,
// "Cancel" keeps everything.
Row {
    id: confirmation

    required property SidebarModel sidebar

    objectName: "closeConfirmation"
    spacing: 4

    QVButtonStyle {
        objectName: "confirmClose"
        anchors.verticalCenter: parent.verticalCenter
        text: confirmation.sidebar.closingConfirmation
        kind: "danger"
        small: true
        onClicked: confirmation.sidebar.confirmClose()
    }
    QVButtonStyle {
        objectName: "cancelClose"
        anchors.verticalCenter: parent.verticalCenter
        text: "Cancel"
        small: true
        onClicked: confirmation.sidebar.cancelClose()
    }
}
