import QtQuick
import QtQuick.Layouts
import Ormiva

// Below the composer while the engine could not take a permission mode in its running
// process: restarting the chat with that mode.
RowLayout {
    id: banner

    property ChatBanners banners

    visible: banners !== null && banners.modeRestart
    spacing: 8

    Text {
        objectName: "modeRestartText"
        Layout.leftMargin: 8
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        text: banner.banners ? banner.banners.modeRestartText : ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: QV.Font.caption
        color: Theme.textMuted
    }
    QVButtonStyle {
        objectName: "modeRestartButton"
        Layout.rightMargin: 8
        kind: "secondary"
        small: true
        text: banner.banners ? banner.banners.modeRestartButton : ""
        onClicked: banner.banners.restartWithMode()
    }
}
