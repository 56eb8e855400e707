import QtQuick
import Ormiva

// A slow breathing of the target's opacity (status dots): from 1 to 0.45 in a second
// and back, without end, while active and on screen. With reduced motion, and where the
// processor draws the frames, the target stays fully opaque; inactive, the target is left
// as it is.
QtObject {
    id: pulse

    required property Item target
    property bool active: true
    // The opacity the animation is at.
    property real level: 1

    readonly property bool running: active && QV.Motion.endlessMotion && target !== null && target.visible

    property Binding opacityBinding: Binding {
        target: pulse.target
        property: "opacity"
        value: pulse.running ? pulse.level : 1
        when: pulse.active
        restoreMode: Binding.RestoreBindingOrValue
    }

    property SequentialAnimation breathing: SequentialAnimation {
        running: pulse.running
        loops: Animation.Infinite
        onStopped: pulse.level = 1
        NumberAnimation { target: pulse; property: "level"; from: 1; to: 0.45; duration: 1000; easing.type: Easing.OutQuad }
        // The way back plays the same curve in reverse.
        NumberAnimation { target: pulse; property: "level"; from: 0.45; to: 1; duration: 1000; easing.type: Easing.InQuad }
    }
}
