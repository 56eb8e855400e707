import QtQuick
import QtQuick.Layouts
import Ormiva

// One payload line of an inbox row as InboxRowLines describes it: an optional pulsing dot,
// status chip or icon, the text in its font and colour, and an optional caption after it.
RowLayout {
    id: line

    required property var modelData

    readonly property string elideMode: modelData.elide ?? "right"

    spacing: 4

    Loader {
        active: !!line.modelData.dot
        visible: active
        sourceComponent: StatusDot {
            id: dot
            objectName: "approvalDot"
            color: Theme.accent
            PulseModifier { target: dot }
        }
    }
    Loader {
        active: line.modelData.chip !== undefined
        visible: active
        sourceComponent: DelegationStatusChip { status: line.modelData.chip }
    }
    QVIcon {
        visible: !!line.modelData.icon
        name: line.modelData.icon ?? ""
        size: QV.Font.icon.pointSize
        weight: QV.Font.icon.weight
        color: Theme[line.modelData.iconColor ?? "textMuted"]
    }
    Text {
        objectName: "payloadText"
        Layout.fillWidth: line.elideMode !== "none" && line.modelData.note === undefined
        text: line.modelData.text
        textFormat: Text.PlainText
        font: QV.Font[line.modelData.font]
        color: Theme[line.modelData.color]
        maximumLineCount: line.elideMode === "none" ? 2147483647 : 1
        wrapMode: line.elideMode === "none" ? Text.Wrap : Text.NoWrap
        elide: line.elideMode === "middle" ? Text.ElideMiddle : line.elideMode === "right" ? Text.ElideRight : Text.ElideNone
    }
    Text {
        objectName: "payloadNote"
        visible: line.modelData.note !== undefined
        Layout.fillWidth: visible
        text: line.modelData.note ?? ""
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
