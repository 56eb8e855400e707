import QtQuick
import QtQuick.Layouts
import Ormiva

// The Inbox and Delegations entries: a symbol, a title, the count when there is one and the
// shortcut; a click posts the entry's request, which toggles its page.
RowChrome {
    id: row

    property string symbol
    property string title
    property int count: 0
    property string shortcut
    property string emptyValue
    property string valueFormat
    property string notification

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: count < 1 ? emptyValue : valueFormat.arg(count)
    Accessible.onPressAction: CommandBus.post(notification)
    onClicked: CommandBus.post(notification)

    QVIcon {
        Layout.preferredWidth: 18
        name: row.symbol
        size: 11
        color: row.selected ? Theme.accent : Theme.textMuted
    }
    Text {
        text: row.title
        textFormat: Text.PlainText
        font: row.selected ? QV.Font.bodyMedium : QV.Font.body
        color: Theme.text
    }
    Item { Layout.fillWidth: true }
    CountBadge {
        objectName: "counterBadge"
        visible: row.count >= 1
        count: row.count
    }
    Text {
        text: row.shortcut
        textFormat: Text.PlainText
        font: QV.Font.monoSmall
        color: Theme.textMuted
    }
}
