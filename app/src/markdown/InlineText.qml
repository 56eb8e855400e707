import QtQuick
import Ormiva

// One block's inline markdown (emphasis, strong text, code spans, links),
// selectable, wrapping at the width it is given. Code spans get soft rounded
// backgrounds; links open only for http, https and mailto.
TextEdit {
    id: inline

    property string source
    property real lineSpacing: 0
    // A later part of a long paragraph: where its first line goes on from the part before, and
    // whether it was cut inside a word (see InlineTextContent).
    property real firstLineIndent: 0
    property bool breaksInsideWords: false
    property alias measuresEnd: content.measuresEnd
    readonly property alias joinsFirstLine: content.joinsFirstLine
    readonly property alias lastLineEnd: content.lastLineEnd
    readonly property alias lastLineTop: content.lastLineTop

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
        joinIndent: inline.firstLineIndent
        breaksInsideWords: inline.breaksInsideWords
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
