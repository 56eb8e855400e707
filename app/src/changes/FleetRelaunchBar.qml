import QtQuick
import QtQuick.Layouts
import Ormiva

// The strip of a fleet seat: the fleet's caption and the button that launches the task again
// with the seats that worked; a failure shows under it, selectable. The button moves under
// the caption when both do not fit side by side.
Rectangle {
    id: bar

    property alias store: relaunch.store
    property alias fleetId: relaunch.fleetId
    readonly property FleetRelaunchBarModel model: relaunch

    readonly property bool sideBySide: caption.implicitWidth + 8 + launch.implicitWidth <= width - 16

    visible: relaunch.shown
    implicitHeight: visible ? column.implicitHeight + 16 : 0
    color: Theme.surface1

    FleetRelaunchBarModel {
        id: relaunch
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 4

        GridLayout {
            Layout.fillWidth: true
            columns: bar.sideBySide ? 2 : 1
            columnSpacing: 8
            rowSpacing: 4

            Text {
                id: caption
                objectName: "fleetTitle"
                Layout.fillWidth: true
                text: relaunch.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: QV.Font.caption
                color: Theme.textMuted
                OptionalHelp { text: relaunch.titleHelp }
            }
            QVButtonStyle {
                id: launch
                objectName: "relaunchButton"
                Layout.alignment: bar.sideBySide ? Qt.AlignRight : Qt.AlignLeft
                text: relaunch.buttonText
                small: true
                enabled: !relaunch.checking
                onClicked: relaunch.launch()
                OptionalHelp { text: relaunch.buttonHelp }
            }
        }

        TextEdit {
            objectName: "fleetFailure"
            Layout.fillWidth: true
            visible: relaunch.failure !== ""
            readOnly: true
            selectByMouse: true
            text: relaunch.failure
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font: QV.Font.caption
            color: Theme.textMuted
        }
    }
}
