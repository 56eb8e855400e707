import QtQuick
import QtQuick.Layouts
import Ormiva

// The connector activity log: the last 50 connector calls, newest first, with time, connector,
// tool, chat and outcome. It only reads the log.
Column {
    id: view

    property alias audit: activity.audit
    readonly property alias activity: activity
    // Digits in the mono face at the caption size, so times and durations line up (no tabular
    // figures in this Qt's text).
    readonly property font digits: Qt.font({ family: QV.Font.mono.family, pointSize: QV.Font.caption.pointSize })

    spacing: 8

    ConnectorActivityModel { id: activity }

    Text {
        text: "Activity"
        textFormat: Text.PlainText
        font: QV.Font.section
        color: Theme.textMuted
    }
    Text {
        objectName: "activityError"
        visible: activity.error !== ""
        width: parent.width
        text: activity.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }
    Text {
        objectName: "activityEmpty"
        visible: rows.count === 0
        text: "Connector calls will appear here"
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
    }

    Repeater {
        id: rows
        model: activity
        delegate: Item {
            id: entry

            required property string callId
            required property string time
            required property string title
            required property string laneTitle
            required property string outcome
            required property string tone
            required property string failure

            objectName: "activityRow"
            width: view.width
            height: line.implicitHeight + 8

            RowLayout {
                id: line
                x: 0
                y: 4
                width: parent.width
                spacing: 8

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: entry.time
                    textFormat: Text.PlainText
                    font: view.digits
                    color: Theme.textMuted
                }
                Column {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        width: parent.width
                        text: entry.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: QV.Font.caption
                        color: Theme.text
                    }
                    Text {
                        width: parent.width
                        text: entry.laneTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                }
                Text {
                    objectName: "activityOutcome"
                    Layout.alignment: Qt.AlignTop
                    text: entry.outcome
                    textFormat: Text.PlainText
                    font: view.digits
                    color: entry.tone === "success" ? Theme.success
                           : entry.tone === "danger" ? Theme.danger : Theme.textMuted
                    OptionalHelp { text: entry.failure }
                }
            }
        }
    }
}
