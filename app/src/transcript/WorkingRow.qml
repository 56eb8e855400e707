import QtQuick
import Ormiva

// "Working for 1m 5s" under the last row while a turn runs, redrawn once a second, closed
// by a hairline; then what the engine said in passing, such as a reconnect, while it holds.
Item {
    id: working

    // The start of the running turn; undefined when not known.
    property var since
    property string notice
    // The time the row reads: the system's, a test's own clock in tests.
    property var clock: () => new Date()
    property date now: clock()

    implicitHeight: 24 + 8

    // Read again whenever a turn starts or the row shows: a time read before the turn began (the
    // row is made with the pane, and a busy window may not tick for a while) would put the turn's
    // start in the future.
    onSinceChanged: now = clock()
    onVisibleChanged: if (visible) now = clock()

    Timer {
        interval: 1000
        repeat: true
        running: working.visible
        onTriggered: working.now = working.clock()
    }

    Row {
        width: parent.width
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
        Text {
            objectName: "workingNotice"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - x)
            visible: working.notice.length > 0
            text: "· " + working.notice
            textFormat: Text.PlainText
            elide: Text.ElideRight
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
