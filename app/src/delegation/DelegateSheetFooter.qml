import QtQuick
import QtQuick.Layouts
import Ormiva

// The delegation sheet's footer under the brief preview: Cancel, and Start while the sheet
// allows it. Neither takes the focus, so Tab stays in the form.
RowLayout {
    id: footer

    required property DelegateSheetModel sheetModel

    signal cancelled()

    height: implicitHeight + 32
    spacing: 8

    Item { Layout.fillWidth: true }
    QVButtonStyle {
        objectName: "cancelButton"
        text: "Cancel"
        focusPolicy: Qt.NoFocus
        onClicked: footer.cancelled()
    }
    QVButtonStyle {
        objectName: "startButton"
        kind: "primary"
        text: footer.sheetModel.starting ? "Starting\u2026" : "Start delegation"
        enabled: footer.sheetModel.canStart
        focusPolicy: Qt.NoFocus
        onClicked: footer.sheetModel.start()
    }
}
