import QtQuick
import Ormiva

// "Working for 1m 5s" under the last row while a turn runs, redrawn once a second, closed
// by a hairline.
Item {
    id: working

    // The start of the running turn; undefined when not known.
    property var since
    property date now: new Date()

    implicitHeight: 24 + 8

    Timer {
        interval: 1000
        repeat: true
        running: working.visible
        onTriggered: working.now = new Date()
    }

    Row {
        height: 24
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Working for"
            font: QV.Font.transcriptMuted
            color: Theme.textMuted
        }
        Text {
            objectName: "workingElapsed"
            anchors.verticalCenter: parent.verticalCenter
            text: TranscriptText.elapsed(working.since, working.now)
            textFormat: Text.PlainText
            font: QV.Font.transcriptMuted
            color: Theme.textMuted
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
}
