import QtQuick
import QtQuick.Layouts
import Ormiva

// The centred placeholder of an empty page or pane: symbol, title, optional
// subtitle and the caller's actions. Give it the whole area to fill. Titles and subtitles
// may carry outside text (a file's rename lines), so they are never read as markup.
Item {
    id: empty

    property string symbol
    property string title
    property var subtitle: undefined
    default property alias actions: actionRow.data

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width)
        spacing: 8

        QVIcon {
            Layout.alignment: Qt.AlignHCenter
            name: empty.symbol
            size: 34
            weight: Font.Light
            color: Theme.textMuted
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: empty.title
            textFormat: Text.PlainText
            font: QV.Font.heading
            color: Theme.text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: empty.width
            visible: empty.subtitle !== undefined
            text: empty.subtitle ?? ""
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        RowLayout {
            id: actionRow
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            visible: children.length > 0
            spacing: 8
        }
    }
}
