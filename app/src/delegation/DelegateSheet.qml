import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The sheet in which the user composes a delegation: the form on the left, the brief as it
// will be sent on the right, Cancel and Start under it. Every text the user, a repository or
// an engine wrote is drawn as plain text. Return in Title starts (while Start is enabled);
// in the other boxes Return breaks the line and Tab moves on; Escape closes from anywhere.
Rectangle {
    id: root

    property alias prefill: sheet.prefill
    property alias delegations: sheet.delegations
    property alias store: sheet.store
    property alias client: sheet.client
    property alias settings: sheet.settings
    readonly property DelegateSheetModel model: sheet

    signal dismiss()

    width: 961
    height: 560
    color: Theme.surface2
    Accessible.role: Accessible.Dialog
    Accessible.name: sheet.headingTitle

    Keys.onEscapePressed: event => {
        event.accepted = true
        root.dismiss()
    }

    DelegateSheetModel {
        id: sheet
        onDismissRequested: root.dismiss()
    }

    Component.onCompleted: sheet.seed()

    Row {
        anchors.fill: parent

        DelegateSheetOptions {
            width: 520
            height: parent.height
            sheetModel: sheet
        }

        Rectangle {
            width: 1
            height: parent.height
            color: Theme.border
        }

        Column {
            width: 440
            height: parent.height

            RowLayout {
                id: previewHeader
                x: 16
                width: parent.width - 32
                height: implicitHeight + 32
                Text {
                    Layout.topMargin: 24
                    Layout.bottomMargin: 8
                    text: "Brief preview"
                    font: QV.Font.section
                    color: Theme.textMuted
                }
                Item { Layout.fillWidth: true }
                Text {
                    Layout.topMargin: 24
                    Layout.bottomMargin: 8
                    text: "Sent as the worker's first message"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }

            Rectangle {
                x: 16
                width: parent.width - 32
                height: parent.height - previewHeader.height - footer.height
                radius: 6
                color: Theme.surface1

                Flickable {
                    id: previewScroll
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: preview.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

                    TextEdit {
                        id: preview
                        objectName: "previewText"
                        width: previewScroll.width
                        padding: 12
                        text: sheet.previewText
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        activeFocusOnTab: false
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                        selectionColor: Theme.accentSoft
                        selectedTextColor: Theme.text
                    }
                }
            }

            DelegateSheetFooter {
                id: footer
                x: 16
                width: parent.width - 32
                sheetModel: sheet
                onCancelled: root.dismiss()
            }
        }
    }
}
