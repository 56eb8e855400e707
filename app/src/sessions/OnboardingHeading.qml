import QtQuick
import QtQuick.Layouts
import Ormiva

// The title block at the top of every onboarding page.
ColumnLayout {
    property string title
    property string subtitle

    Layout.fillWidth: true
    spacing: 8

    Text {
        objectName: "pageTitle"
        text: parent.title
        textFormat: Text.PlainText
        font: QV.Font.title
        color: Theme.text
    }
    Text {
        objectName: "pageSubtitle"
        Layout.fillWidth: true
        Layout.maximumWidth: 560
        text: parent.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: metrics.lineSpacing + 3
        font: QV.Font.body
        color: Theme.textMuted
        FontMetrics { id: metrics; font: QV.Font.body }
    }
}
