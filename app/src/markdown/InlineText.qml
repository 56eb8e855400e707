import QtQuick
import Ormiva

// One block's inline markdown (emphasis, strong text, code spans, links),
// selectable, wrapping at the width it is given. Code spans get soft rounded
// backgrounds; links open only for http, https and mailto.
TextEdit {
    id: inline

    property string source
    property real lineSpacing: 0

    readOnly: true
    selectByMouse: true
    // Plain: the styled runs are written straight into the document.
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    selectionColor: Theme.accentSoft
    selectedTextColor: Theme.text

    onLinkActivated: link => content.openLink(link)

    InlineTextContent {
        id: content
        document: inline.textDocument
        source: inline.source
        font: inline.font
        color: inline.color
        lineSpacing: inline.lineSpacing
        codeFont: QV.Font.transcriptCode
        linkColor: Theme.accent
    }

    HoverHandler {
        cursorShape: inline.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
    }

    // Only texts with code spans pay for the background.
    Loader {
        anchors.fill: parent
        z: -1
        active: content.hasCode
        sourceComponent: InlineCodeBackground {
            document: inline.textDocument
            fill: Theme.surface2
            Accessible.ignored: true
        }
    }
}
