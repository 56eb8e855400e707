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
            required property string glyph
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
                // The symbol's glyph comes with the line: no lookup, and no icon item able to
                // draw brand marks, for each line built or changed.
                Text {
                    objectName: "timelineSymbol"
                    Layout.preferredWidth: 14
                    Layout.alignment: Qt.AlignTop
                    horizontalAlignment: Text.AlignHCenter
                    text: line.glyph
                    textFormat: Text.PlainText
                    font.family: SystemSymbols.fontFamily
                    // QV.Font.icon: 11 points, medium.
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme[line.color]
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
