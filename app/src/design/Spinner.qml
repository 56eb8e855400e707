import QtQuick
import Ormiva

// The mini-sized progress indicator of running tool calls and groups: eight spokes, fading
// round, turning while shown.
Item {
    id: spinner

    property color color: Theme.textMuted

    implicitWidth: 12
    implicitHeight: 12
    Accessible.role: Accessible.Indicator
    Accessible.name: "Running"

    Item {
        id: spokes
        anchors.fill: parent

        Repeater {
            model: 8
            delegate: Rectangle {
                required property int index
                x: (spokes.width - width) / 2
                width: Math.max(1.5, spokes.width / 8)
                height: spokes.height * 0.3
                radius: width / 2
                color: spinner.color
                opacity: 0.25 + 0.75 * index / 7
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spokes.height / 2
                    angle: index * 45
                }
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
