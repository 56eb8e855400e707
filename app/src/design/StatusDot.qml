import QtQuick

// A 6-point dot in the given colour.
Item {
    property color color

    implicitWidth: 6
    implicitHeight: 6

    Rectangle {
        anchors.centerIn: parent
        width: 6
        height: 6
        radius: 3
        color: parent.color
    }
}
