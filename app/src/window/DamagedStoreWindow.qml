import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the main window when the chat history file cannot be opened because it is
// damaged: names the file and the reason, and offers to set it aside (kept beside it under
// another name) and start with a new one, or to quit and leave it as it is. Made before the
// stores and the theme, so it draws with the stock controls alone.
ApplicationWindow {
    id: damagedWindow

    required property string file
    required property string reason

    // The user's choice; the application carries it out.
    signal setAsideChosen()
    signal quitChosen()

    title: "Ormiva"
    width: 560
    height: column.implicitHeight + 48
    visible: true
    onClosing: damagedWindow.quitChosen()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Label {
            objectName: "damagedTitle"
            Layout.fillWidth: true
            text: "Ormiva's chat history file is damaged"
            font.bold: true
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "damagedFile"
            Layout.fillWidth: true
            text: damagedWindow.file
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
        }
        Label {
            objectName: "damagedReason"
            Layout.fillWidth: true
            text: damagedWindow.reason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: "Setting it aside keeps the file beside it under a new name and starts with an empty chat history. Your workspaces and settings stay."
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8

            Item { Layout.fillWidth: true }
            Button {
                objectName: "damagedQuit"
                text: "Quit"
                onClicked: damagedWindow.quitChosen()
            }
            Button {
                objectName: "damagedSetAside"
                text: "Set Aside and Start New"
                highlighted: true
                onClicked: damagedWindow.setAsideChosen()
            }
        }
    }
}
