import QtQuick
import QtQuick.Templates as T
import Ormiva

// The engine's reasoning: a title that shimmers while it streams, opening on click to the
// thought's text.
Column {
    id: thought

    property string text
    // Seconds the thought took; undefined when not timed.
    property var seconds
    property bool live: false
    property bool expanded: false

    spacing: 4

    T.AbstractButton {
        id: header
        objectName: "thoughtHeader"
        implicitWidth: label.implicitWidth
        implicitHeight: Math.max(24, label.implicitHeight)
        Accessible.name: title.text
        onClicked: thought.expanded = !thought.expanded

        contentItem: Row {
            id: label
            spacing: 8
            ActivityIcon { name: "brain"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: title
                objectName: "thoughtTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: TranscriptText.thoughtTitle(thought.live, thought.seconds)
                textFormat: Text.PlainText
                font: QV.Font.transcriptMuted
                color: Theme.textMuted
                // Built only while the thought streams: a long turn holds many finished ones.
                Loader {
                    anchors.fill: parent
                    active: thought.live
                    sourceComponent: ShimmerModifier { target: title; base: Theme.textMuted }
                }
            }
            QVIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                // QV.Font.iconSmall: 9 points, bold.
                size: 9
                weight: Font.Bold
                color: Theme.textMuted
                rotation: thought.expanded ? 180 : 0
            }
        }
    }

    Loader {
        active: thought.expanded
        width: parent.width
        sourceComponent: TextEdit {
            objectName: "thoughtText"
            leftPadding: 32
            width: parent ? parent.width : 0
            text: thought.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: QV.Font.body.family
            font.pixelSize: 13
            color: Theme.textMuted
            selectionColor: Theme.accentSoft
            // 3 points between lines; a live thought's text grows, so again on every change.
            onTextChanged: TranscriptText.spaceLines(textDocument, 3)
            Component.onCompleted: TranscriptText.spaceLines(textDocument, 3)
        }
    }
}
