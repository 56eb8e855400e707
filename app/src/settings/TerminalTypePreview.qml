import QtQuick
import Ormiva

// Sample terminal lines in the terminal panes' font, size and line spacing, each line as high as
// a terminal line; redrawn whenever a preference changes. 320 points wide, the filled box as wide
// as its longest line.
Item {
    id: preview

    readonly property var lines: ["$ claude", "Read src/lib.rs", "42 lines checked", "Ready to review"]
    // Read again whenever the font or its size changes.
    readonly property font font: {
        AppSettings.terminalFontSize
        AppSettings.terminalFont
        return SettingsFormats.terminalFont(AppSettings)
    }
    readonly property int lineHeight: SettingsFormats.lineHeight(font, AppSettings.terminalLineSpacing)

    implicitWidth: 320
    implicitHeight: box.height

    Rectangle {
        id: box
        width: Math.min(preview.width, column.width + 24)
        height: column.height + 24
        radius: 6
        color: Theme.terminal

        Column {
            id: column
            x: 12
            y: 12

            Repeater {
                model: preview.lines

                Item {
                    required property string modelData
                    objectName: "previewLine"
                    width: Math.min(sample.implicitWidth, 320 - 24)
                    height: preview.lineHeight

                    Text {
                        id: sample
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        text: modelData
                        textFormat: Text.PlainText
                        font: preview.font
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
