import QtQuick
import Ormiva

// A destructive button that asks in place: the first press turns it into a danger
// button reading `confirmation` beside "Cancel"; the second runs `action`.
Row {
    id: control

    property string title
    property string confirmation
    // Owned by the caller, who may read and reset it.
    property bool confirming: false
    property bool small: false

    signal action()

    spacing: 4

    QVButtonStyle {
        objectName: "destructiveButton"
        anchors.verticalCenter: parent.verticalCenter
        text: control.confirming ? control.confirmation : control.title
        kind: control.confirming ? "danger" : "secondary"
        small: control.small
        onClicked: {
            if (!control.confirming) {
                control.confirming = true
                return
            }
            control.confirming = false
            control.action()
        }
    }

    QVButtonStyle {
        objectName: "cancelButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: control.confirming
        text: "Cancel"
        small: control.small
        onClicked: control.confirming = false
    }
}
