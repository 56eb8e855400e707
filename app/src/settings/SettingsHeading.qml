import QtQuick
import Ormiva

// The heading of a settings form: its title over a one-line subtitle.
Column {
    id: heading

    property string title
    property string subtitle

    spacing: 4

    Text {
        objectName: "headingTitle"
        text: heading.title
        textFormat: Text.PlainText
        font: QV.Font.heading
        color: Theme.text
    }
    Text {
        objectName: "headingSubtitle"
        width: Math.min(implicitWidth, heading.width)
        text: heading.subtitle
        textFormat: Text.PlainText
        font: QV.Font.caption
        color: Theme.textMuted
        elide: Text.ElideRight
    }
}
