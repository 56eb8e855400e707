import QtQuick
import Ormiva

// The status at the end of a tool row or group header: "failed" (with the number of
// failures when given), "running", "completed", "cancelled" or "idle".
Item {
    id: statusIcon

    property string status
    property int failures: 0

    objectName: "toolStatus"
    implicitWidth: Math.max(14, content.implicitWidth)
    implicitHeight: 14

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4

        // Never a brand mark: the glyph alone (a transcript shows one per tool row).
        SymbolGlyph {
            anchors.verticalCenter: parent.verticalCenter
            visible: statusIcon.status !== "running"
            name: statusIcon.status === "failed" ? "xmark" : statusIcon.status === "completed" ? "checkmark" : "minus"
            size: statusIcon.status === "failed" && statusIcon.failures > 0 ? 9 : 10
            color: statusIcon.status === "failed" ? Theme.danger : Theme.textMuted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: statusIcon.status === "failed" && statusIcon.failures > 0
            text: statusIcon.failures
            textFormat: Text.PlainText
            font: QV.Font.caption
            color: Theme.danger
        }
        // Built only while running: a transcript holds many finished rows.
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            active: statusIcon.status === "running"
            visible: active
            sourceComponent: Spinner { objectName: "runningSpinner" }
        }
    }
}
