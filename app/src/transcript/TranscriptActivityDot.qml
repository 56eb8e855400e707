import QtQuick
import Ormiva

// The pulsing dot before the running count: its opacity swings between 0.45 and 0.80
// every two seconds, and stands at 0.7 with reduced motion or where the processor draws
// the frames.
Rectangle {
    id: dot

    // Seconds since 2001-01-01 00:00:00 UTC, the clock of the swing.
    property real seconds: Date.now() / 1000 - 978307200

    implicitWidth: 6
    implicitHeight: 6
    radius: 3
    color: Theme.accent
    opacity: !QV.Motion.endlessMotion ? 0.7 : (Math.sin(Math.PI * seconds) + 1) * 0.35 * 0.5 + 0.45
    Accessible.ignored: true

    Timer {
        interval: 100
        repeat: true
        running: dot.visible && QV.Motion.endlessMotion
        onTriggered: dot.seconds = Date.now() / 1000 - 978307200
    }
}
