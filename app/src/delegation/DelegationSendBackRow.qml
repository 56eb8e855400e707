import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The send-back row of a delegation card: the user's instructions for the worker (growing
// from one to four lines, then scrolling), Send and Cancel. Escape in the field closes the
// row. A text the store refuses stays in the field, with the store's reason below it.
ColumnLayout {
    id: row

    required property DelegationCardModel card

    spacing: 4

    // The field takes the focus each time the row comes on screen.
    onVisibleChanged: if (visible) field.forceActiveFocus()
    Component.onCompleted: if (visible) field.forceActiveFocus()

    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        Rectangle {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: scroll.height + 8
            radius: 6
            color: Theme.surface3

            Flickable {
                id: scroll
                x: 8
                y: 4
                width: parent.width - 16
                height: Math.min(field.implicitHeight, field.lineHeight * 4)
                contentHeight: field.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: PaneScrollBar {}

                TextEdit {
                    id: field
                    objectName: "sendBackField"
                    readonly property real lineHeight: fontMetrics.lineSpacing
                    width: scroll.width
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font: QV.Font.body
                    color: Theme.text
                    selectByMouse: true
                    selectionColor: Theme.accentSoft
                    text: row.card.sendBackText
                    onTextChanged: if (text !== row.card.sendBackText) row.card.sendBackText = text
                    // Keeps the caret in sight once the text scrolls.
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y < scroll.contentY)
                            scroll.contentY = cursorRectangle.y
                        else if (cursorRectangle.y + cursorRectangle.height > scroll.contentY + scroll.height)
                            scroll.contentY = cursorRectangle.y + cursorRectangle.height - scroll.height
                    }
                    Keys.onEscapePressed: event => {
                        row.card.closeSendBack()
                        event.accepted = true
                    }

                    FontMetrics {
                        id: fontMetrics
                        font: QV.Font.body
                    }
                    Text {
                        visible: field.text === ""
                        text: "What the worker should do next"
                        font: QV.Font.body
                        color: Theme.textFaint
                    }
                }
            }
        }
        QVButtonStyle {
            objectName: "sendBackSend"
            Layout.alignment: Qt.AlignVCenter
            kind: "primary"
            small: true
            text: "Send"
            enabled: row.card.sendEnabled
            onClicked: row.card.sendBackNow()
        }
        QVButtonStyle {
            objectName: "sendBackCancel"
            Layout.alignment: Qt.AlignVCenter
            small: true
            text: "Cancel"
            onClicked: row.card.closeSendBack()
        }
    }

    Text {
        objectName: "sendBackRefusal"
        Layout.fillWidth: true
        visible: row.card.sendBackRefusal !== ""
        text: row.card.sendBackRefusal
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }
}
