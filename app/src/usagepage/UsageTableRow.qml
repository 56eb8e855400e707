import QtQuick
import QtQuick.Layouts
import Ormiva

// A data row of a usage table: its cells side by side with the header's spacing, 32 high, a
// hairline over it. A row that leads somewhere is a button over its whole rectangle, with its
// hover help; any other row takes no click.
Item {
    id: row

    default property alias cells: layout.data
    property bool actionable: false
    property string help: ""

    signal activated()

    Layout.fillWidth: true
    implicitHeight: 32

    Accessible.role: row.actionable ? Accessible.Button : Accessible.NoRole
    Accessible.onPressAction: if (row.actionable) row.activated()

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
    }

    MouseArea {
        anchors.fill: parent
        enabled: row.actionable
        cursorShape: Qt.PointingHandCursor
        onClicked: row.activated()
    }

    OptionalHelp { text: row.help }
}
