import QtQuick
import Ormiva

// The floating surface of every open menu: rounded background, content clipped to
// it (see RoundedClip), and a painted drop shadow (see SoftShadow).
Item {
    id: chrome

    default property alias content: clipper.content

    SoftShadow {
        anchors.fill: parent
        anchors.margins: -extent
        anchors.topMargin: -extent + 12
        anchors.bottomMargin: -extent - 12
        radius: 10
        blur: 24
        color: Qt.rgba(0, 0, 0, 0.45)
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.surface3
    }

    RoundedClip {
        id: clipper
        anchors.fill: parent
        radius: 10
    }
}
