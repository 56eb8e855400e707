import QtQuick
import QtQuick.Layouts
import Ormiva

// The cell naming the chat a usage row belongs to, by its current symbol and title, or
// "Closed session" when the chat is gone. Takes the width its row leaves.
RowLayout {
    id: cell

    property Lane lane: null

    Layout.fillWidth: true
    spacing: 4

    QVIcon {
        visible: cell.lane !== null
        name: cell.lane ? cell.lane.symbol : ""
        size: 10
        color: Theme.textMuted
    }
    Text {
        Layout.fillWidth: true
        text: cell.lane ? cell.lane.title : "Closed session"
        textFormat: Text.PlainText
        font: QV.Font.body
        color: cell.lane ? Theme.text : Theme.textMuted
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
