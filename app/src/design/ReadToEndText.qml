import QtQuick
import QtQuick.Controls
import Ormiva

// A text the user must read whole before acting on it (what an approval lets run): wrapped, every
// character drawn, growing up to `maxLines` lines and scrolling beyond them (wheel, scroll bar, or
// the arrow, page, Home and End keys once a click or Tab gave it the keyboard). Until `seen` is
// true it reports `readToEnd` once its whole text was on screen in a drawn frame: shown, in an
// active window, inside the window's bounds and scrolled to its end. A page that is not open, a
// view still being laid out or a window in the background reports nothing.
Item {
    id: root

    property string text
    property font font: QV.Font.mono
    property color color: Theme.textMuted
    property int maxLines: 12
    // The owner's record that this text was read; reports stop while it is true.
    property bool seen: false
    readonly property alias view: view
    readonly property alias body: body

    // The whole `text` was on screen.
    signal readToEnd(string text)

    // Back to the first line, as for a text shown anew.
    function restart() { view.contentY = 0 }

    // Everything of the text, its end included, lies in the window now.
    function onScreen() {
        const window = Window.window
        if (!window || !window.active || !root.visible || root.text === "" || body.text !== root.text)
            return false
        if (window.visibility === Window.Hidden || window.visibility === Window.Minimized)
            return false
        if (body.width <= 0 || view.height <= 0 || !view.endInView)
            return false
        const corner = view.mapToItem(null, 0, 0)
        return corner.x >= 0 && corner.y >= 0 && corner.x + view.width <= window.width + 0.5
            && corner.y + view.height <= window.height + 0.5
    }

    height: Math.min(body.implicitHeight, Math.ceil(metrics.lineSpacing * maxLines))

    // Each change that may bring the end on screen asks for a frame; the frame decides.
    readonly property bool candidate: !seen && visible && view.endInView && Window.active && text !== ""
    onCandidateChanged: if (candidate && Window.window) Window.window.update()

    Connections {
        target: root.Window.window
        enabled: root.candidate
        function onFrameSwapped() {
            if (root.onScreen())
                root.readToEnd(root.text)
        }
    }

    FontMetrics {
        id: metrics
        font: root.font
    }

    Flickable {
        id: view
        objectName: root.objectName + "View"
        readonly property bool scrolls: contentHeight > height + 1
        readonly property bool endInView: contentY + height >= contentHeight - 1

        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: scrolls

        // A click on the text gives it the keyboard, for the keys below.
        TapHandler {
            onTapped: view.forceActiveFocus()
        }

        Keys.onPressed: (event) => {
            const line = metrics.lineSpacing
            const bottom = Math.max(0, contentHeight - height)
            const moves = {
                [Qt.Key_Down]: contentY + line,
                [Qt.Key_Up]: contentY - line,
                [Qt.Key_PageDown]: contentY + height - line,
                [Qt.Key_PageUp]: contentY - height + line,
                [Qt.Key_End]: bottom,
                [Qt.Key_Home]: 0
            }
            if (event.modifiers !== Qt.NoModifier || !(event.key in moves))
                return
            contentY = Math.max(0, Math.min(bottom, moves[event.key]))
            event.accepted = true
        }

        Text {
            id: body
            objectName: root.objectName + "Text"
            // Room for the scroll bar kept always: a width that followed it would wrap the text
            // again each time it appears.
            width: view.width - 12
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: root.font
            color: root.color
        }

        ScrollBar.vertical: PaneScrollBar {
            objectName: root.objectName + "ScrollBar"
            policy: view.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
    }

    ControlFocus { focused: view.activeFocus; radius: 4 }
}
