import QtQuick
import Ormiva

// The small microphone button of a dictation. A click starts or stops it; a press held 0.25 s
// is push-to-talk and stops on release, and clicks in the 0.2 s after that release are ignored.
IconButtonStyle {
    id: button

    property Dictation dictation: null
    // Set while a held press records.
    property bool pushing: false
    property real pushReleasedAt: 0

    symbol: dictation && dictation.recording ? "waveform" : "mic"
    active: dictation ? dictation.recording : false
    focusPolicy: Qt.NoFocus
    Accessible.name: dictation && dictation.recording ? "Stop dictation" : "Start dictation"

    Timer {
        id: hold
        interval: 250
        onTriggered: {
            if (button.dictation.recording)
                return
            button.pushing = true
            button.dictation.start()
        }
    }

    onPressed: hold.restart()
    onReleased: {
        hold.stop()
        if (pushing) {
            pushing = false
            pushReleasedAt = Date.now()
            dictation.stop()
        } else if (Date.now() - pushReleasedAt >= 200) {
            dictation.toggle()
        }
    }
    onCanceled: hold.stop()

    OptionalHelp { text: "Hold Alt+Shift+Space or press and hold" }
}
