import QtQuick
import Ormiva

// The New-session form's launch shape: terminal or chat, the chat's permissions, and the seats
// per chosen engine.
Column {
    id: seats

    required property NewSessionSheetModel sheet

    spacing: 16

    Row {
        spacing: 16
        Column {
            spacing: 4
            NewSessionSectionTitle { text: "Starts as" }
            Row {
                spacing: 4
                Chip {
                    objectName: "terminalChoice"
                    title: "Terminal"
                    systemImage: "terminal"
                    selected: !seats.sheet.asThread
                    onClicked: seats.sheet.asThread = false
                }
                Chip {
                    objectName: "chatChoice"
                    title: "Chat"
                    systemImage: "bubble.left.and.text.bubble.right"
                    selected: seats.sheet.asThread
                    onClicked: seats.sheet.asThread = true
                }
            }
        }
        Column {
            objectName: "permissions"
            visible: seats.sheet.asThread
            spacing: 4
            NewSessionSectionTitle { text: "Permissions" }
            Dropdown {
                objectName: "permissionMenu"
                style: "plain"
                menuWidth: 280
                header: "Permissions"
                text: seats.sheet.modeTitle
                items: seats.sheet.modeItems.map(item => Object.assign({}, item,
                                                                       { action: () => seats.sheet.mode = item.mode }))
                DropdownChrome { text: seats.sheet.modeTitle; symbol: "lock.shield" }
            }
        }
    }

    Column {
        objectName: "seatsSection"
        visible: seats.sheet.seatRows.length > 0
        width: parent.width
        spacing: 4
        NewSessionSectionTitle { text: "Seats per engine" }
        ChipRows {
            width: parent.width
            count: seats.sheet.seatRows.length
            chip: Row {
                id: seatCell
                required property int index
                readonly property var seat: seats.sheet.seatRows[index]
                objectName: "seats:" + seat.binary
                spacing: 4
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: seatCell.seat.name
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                QVStepper {
                    anchors.verticalCenter: parent.verticalCenter
                    title: seatCell.seat.name + " seats"
                    from: 1
                    to: 4
                    step: 1
                    value: seatCell.seat.count
                    onValueChanged: if (value !== seatCell.seat.count) seats.sheet.setCount(seatCell.seat.binary, value)
                }
            }
        }
    }
}
