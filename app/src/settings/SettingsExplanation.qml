import QtQuick
import Ormiva

// A longer explanation under a setting. Without a summary: the detail on one line, cut at the
// end. With one: the summary and a "Show details" button that unfolds the whole detail,
// wrapped on as many lines as it needs. It starts folded every time it is made.
Column {
    id: explanation

    property string detail
    property var summary: undefined
    property bool expanded: false

    readonly property bool hasSummary: summary !== undefined && summary !== null

    spacing: 4

    Text {
        objectName: "explanationLine"
        width: Math.min(implicitWidth, explanation.width)
        text: explanation.hasSummary ? String(explanation.summary) : explanation.detail
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
        elide: Text.ElideRight
        maximumLineCount: 1
        // A cut line (a long update status, say) reads whole on hover.
        OptionalHelp { text: parent.truncated ? parent.text : undefined }
    }

    QVButtonStyle {
        objectName: "explanationToggle"
        visible: explanation.hasSummary
        kind: "secondary"
        small: true
        text: explanation.expanded ? "Hide details" : "Show details"
        onClicked: explanation.expanded = !explanation.expanded
    }

    Text {
        objectName: "explanationDetail"
        width: explanation.width
        visible: explanation.hasSummary && explanation.expanded
        text: explanation.detail
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
        wrapMode: Text.Wrap
    }
}
