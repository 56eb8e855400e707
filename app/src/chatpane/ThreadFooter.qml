import QtQuick
import QtQuick.Layouts
import Ormiva

// The chat pane's last strip: running tasks of the folder, the last turn's tokens, the
// tool and file counts, and the chat's folder.
Item {
    id: strip

    property ChatFooter footer

    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        width: Math.min(strip.width - 32, 760)
        x: (strip.width - width) / 2
        y: 8
        spacing: 8

        WorkspaceActivityLine { footer: strip.footer }
        Text {
            objectName: "footerTokens"
            visible: text !== ""
            text: strip.footer ? strip.footer.tokens : ""
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Text {
            visible: strip.footer !== null && strip.footer.tokens !== ""
            text: "·"
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Text {
            objectName: "footerCounts"
            text: strip.footer ? strip.footer.counts : ""
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Text {
            objectName: "footerPath"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: strip.footer ? strip.footer.displayPath : ""
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
    }
}
