import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// A delegation card's timeline: one line per stage, a symbol in its colour in a 14-point
// column and the text in the muted colour; the verification and review lines carry the
// button that opens their panel. The texts quote commands, so they are plain text.
ColumnLayout {
    id: timeline

    required property DelegationCardModel card

    spacing: 2

    Repeater {
        model: timeline.card.timelineRows
        delegate: RowLayout {
            id: line
            required property string symbol
            required property string color
            required property string text
            required property string toggle
            required property string toggleTitle
            objectName: "timelineLine"
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: line.toggle === ""
                spacing: 8
                Item {
                    Layout.preferredWidth: 14
                    Layout.alignment: Qt.AlignTop
                    implicitHeight: symbol.implicitHeight
                    QVIcon {
                        id: symbol
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: line.symbol
                        // QV.Font.icon: 11 points, medium.
                        size: 11
                        weight: Font.Medium
                        color: Theme[line.color]
                    }
                }
                Text {
                    objectName: "timelineText"
                    Layout.fillWidth: true
                    text: line.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
            T.AbstractButton {
                objectName: line.toggle === "output" ? "outputToggle" : "findingsToggle"
                visible: line.toggle !== ""
                implicitWidth: toggleLabel.implicitWidth
                implicitHeight: toggleLabel.implicitHeight
                Accessible.name: line.toggleTitle
                contentItem: Text {
                    id: toggleLabel
                    text: line.toggleTitle
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.accent
                }
                onClicked: line.toggle === "output" ? timeline.card.toggleOutput() : timeline.card.toggleFindings()
            }
            Item {
                Layout.fillWidth: true
                visible: line.toggle !== ""
            }
        }
    }
}
