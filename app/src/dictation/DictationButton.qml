import QtQuick
import Ormiva

// The microphone button of a dictation. A press starts it (or stops it while busy); a press that
// started it and is held 0.25 s or longer stops it on release (push-to-talk); activations in the
// 0.2 s after a release are ignored. The timing lives in the dictation, fed the event times.
IconButtonStyle {
    id: button

    property Dictation dictation: null
    // Milliseconds; tests put the presses on their own clock.
    property var clock: () => Date.now()

    readonly property bool listening: dictation !== null && dictation.listening

    symbol: dictation && dictation.state === "transcribing" ? "waveform" : "mic"
    active: dictation ? dictation.busy : false
    focusPolicy: Qt.NoFocus
    Accessible.name: dictation && dictation.busy ? "Stop dictation" : "Start dictation"
    Accessible.description: dictation && dictation.hint.length > 0 ? dictation.hint : "Idle"
    Accessible.onPressAction: if (dictation) dictation.buttonActivated(clock())

    onPressed: if (dictation) dictation.buttonPressed(clock())
    onReleased: if (dictation) dictation.buttonReleased(clock())
    onCanceled: if (dictation) dictation.buttonReleased(clock())

    Rectangle {
        objectName: "listeningCircle"
        z: -1
        anchors.fill: parent
        radius: width / 2
        color: Theme.accent
        opacity: 0.12
        visible: button.listening
    }

    PulseModifier {
        target: button.contentItem
        active: button.listening
    }

    OptionalHelp { text: "Hold Alt+Shift+Space or press and hold" }
}
