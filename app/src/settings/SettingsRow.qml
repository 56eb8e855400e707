import QtQuick
import QtQuick.Layouts
import Ormiva

// One setting: a title over a one-line detail, and the control at the right at its own size
// (a switch, Segmented, dropdown, stepper, field or button, given as the row's child). With an
// engine, the row starts with its brand tile, and a detail that begins with "/" is a path: set
// in the code font and cut in the middle. The full detail shows on hover.
Item {
    id: row

    property string title
    property string detail
    // The engine's case name ("claudeCode", …) and icon name; empty for a preference row.
    property string engine
    property string engineSymbol
    default property alias control: controlArea.data

    readonly property bool detailIsPath: engine !== "" && detail.startsWith("/")

    width: parent ? parent.width : implicitWidth
    implicitWidth: layout.implicitWidth + 32
    implicitHeight: layout.implicitHeight + 24

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 16

        BrandTile {
            visible: row.engine !== ""
            engine: row.engine
            symbol: row.engineSymbol
            size: 28
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font: QV.Font.bodyMedium
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                objectName: "rowDetail"
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                font: row.detailIsPath ? QV.Font.monoSmall : QV.Font.caption
                elide: row.detailIsPath ? Text.ElideMiddle : Text.ElideRight
                maximumLineCount: 1
                color: Theme.textMuted

                OptionalHelp { text: row.detail }
            }
        }

        // The control keeps its own size: never squeezed, never stretched.
        Item {
            id: controlArea
            objectName: "rowControl"
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: childrenRect.width
            Layout.preferredHeight: childrenRect.height
            Layout.minimumWidth: childrenRect.width
        }
    }
}
