import QtQuick
import QtQuick.Layouts
import Ormiva

// One lane in the grid: its header when the card holds it alone, and its body by kind: a
// terminal (with the reader of an engine's program over it or beside it, and the footer), a
// files pane or a browser pane. A press anywhere focuses the lane. The terminal view stays
// alive under the reader and in hidden tabs; only its presentation changes.
Item {
    id: laneCard

    required property LaneCardModel card
    required property LaneGridModel grid
    required property LaneStore store
    property CoreClient client
    property bool showHeader: true
    // The card is on screen: not a hidden tab, not behind a maximised card.
    property bool terminalVisible: true
    // The card's tab bar holds the keyboard focus.
    property bool tabBarFocused: false

    readonly property string presentation: !terminalVisible || card.readerReplacesTerminal ? "hidden"
        : !card.focused || tabBarFocused ? "visible" : "focused"
    // The host of the terminal view, while the card shows a terminal.
    property TerminalPaneView terminalHost: null
    readonly property int keyboardFocusTick: store.keyboardFocusTick

    // Hands the keyboard to the terminal when the card is the focused one on screen and the
    // reader does not cover the terminal.
    function focusTerminal() {
        if (terminalHost && terminalVisible && card.focused && !card.readerReplacesTerminal)
            terminalHost.focusTerminal()
    }

    // Keyboard focus moved here from elsewhere, or the title editor closed.
    onKeyboardFocusTickChanged: if (!tabBarFocused) focusTerminal()

    // Focused while the keyboard is in no card (the card that held it was closed): this card,
    // shown next, takes it once the closed one is gone.
    readonly property bool focusedCard: card.focused
    onFocusedCardChanged: if (focusedCard) Qt.callLater(laneCard.takeLooseKeyboard)
    function takeLooseKeyboard() {
        if (!card.focused || !terminalVisible)
            return
        for (let holder = Window.activeFocusItem; holder; holder = holder.parent) {
            if (holder.objectName.startsWith("laneCard-") || holder.objectName.startsWith("slot-"))
                return
        }
        if (terminalHost)
            focusTerminal()
        else
            laneCard.forceActiveFocus()
    }
    Connections {
        target: laneCard.card
        function onEditingTitleChanged() {
            if (!laneCard.card.editingTitle)
                laneCard.focusTerminal()
        }
    }

    objectName: "laneCard-" + card.laneId
    onWidthChanged: card.cardWidth = width
    Component.onCompleted: card.cardWidth = width

    HoverHandler { id: hover }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            active: laneCard.showHeader
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardHeader {
                card: laneCard.card
                grid: laneCard.grid
                store: laneCard.store
                hovering: hover.hovered
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: laneCard.card.kind === "terminal" ? terminalBody
                           : laneCard.card.kind === "files" ? filesBody : browserBody
        }
    }

    Component {
        id: filesBody
        FilesPaneView { model: laneCard.card.files }
    }

    Component {
        id: browserBody
        BrowserPaneView { model: laneCard.card.browser }
    }

    Component {
        id: terminalBody
        ColumnLayout {
            spacing: 0

            Rectangle {
                objectName: "terminalToolbar"
                visible: !laneCard.showHeader && laneCard.card.hasEngine
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                color: Theme.surface1

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Row {
                        visible: laneCard.card.narrow
                        spacing: 4
                        PaneTabLabel {
                            card: laneCard.card
                            key: "terminal"
                            selected: !laneCard.card.showReader
                            onSelect: laneCard.card.showReader = false
                        }
                        PaneTabLabel {
                            card: laneCard.card
                            key: "reader"
                            selected: laneCard.card.showReader
                            onSelect: laneCard.card.showReader = true
                        }
                    }
                    TerminalStatus { lane: laneCard.card.lane; dot: false }
                    Item { Layout.fillWidth: true }
                    IconButtonStyle {
                        symbol: "doc.richtext"
                        active: laneCard.card.showReader
                        Accessible.name: "Reader"
                        Accessible.checkable: true
                        Accessible.checked: laneCard.card.showReader
                        onClicked: laneCard.card.showReader = !laneCard.card.showReader
                        OptionalHelp { text: "Reader" }
                    }
                }
            }

            // The terminal, and beside it on a wide card the reader: a resizable split whose
            // reader asks for 380 points; switching between one and two panes never animates.
            SplitPane {
                id: readerSplit
                objectName: "readerSplit"
                Layout.fillWidth: true
                Layout.fillHeight: true
                count: laneCard.card.readerBeside ? 2 : 1
                firstPreferredLength: laneCard.card.readerBeside ? width - 8 - 380 : 0

                Rectangle {
                    color: Theme.terminal

                    TerminalPaneView {
                        objectName: "terminalView"
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 4
                        model: laneCard.card.terminal
                        client: laneCard.client
                        laneID: laneCard.card.laneId
                        presentation: laneCard.presentation
                        Component.onCompleted: laneCard.terminalHost = this
                        opacity: laneCard.card.readerReplacesTerminal ? 0 : 1
                        enabled: !laneCard.card.readerReplacesTerminal
                        Accessible.ignored: laneCard.card.readerReplacesTerminal
                    }
                    Loader {
                        anchors.fill: parent
                        active: laneCard.card.readerReplacesTerminal
                        sourceComponent: ReaderPane { model: laneCard.card.terminal }
                    }
                    // Scrolled back into the history, the terminal stays put; this leads back.
                    QVButtonStyle {
                        readonly property QVTerminalView shown: laneCard.terminalHost ? laneCard.terminalHost.terminal : null
                        objectName: "terminalLatestButton"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 8
                        visible: shown !== null && shown.scrollOffset > 0 && !laneCard.card.readerReplacesTerminal
                        kind: "secondary"
                        small: true
                        text: shown && shown.newOutputBelow ? "↓ New" : "↓ Latest"
                        Accessible.name: "Jump to latest"
                        onClicked: {
                            shown.scrollTo(0)
                            laneCard.focusTerminal()
                        }
                        OptionalHelp { text: "Jump to latest" }
                    }
                }

                // Only while beside the terminal does the reader take a share; it is no
                // narrower than 300 points (a narrower share cuts it at its right edge) and no
                // wider than 562.
                Repeater {
                    model: laneCard.card.readerBeside ? 1 : 0
                    delegate: Item {
                        clip: true
                        ReaderPane {
                            objectName: "sideReader"
                            width: Math.min(562, Math.max(300, parent.width))
                            height: parent.height
                            model: laneCard.card.terminal
                        }
                    }
                }
            }

            TerminalFooter {
                Layout.fillWidth: true
                card: laneCard.card
            }
        }
    }

    // Focuses the lane, then lets the press reach what lies beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: (mouse) => {
            laneCard.card.focusWithPointer()
            mouse.accepted = false
        }
    }
}
