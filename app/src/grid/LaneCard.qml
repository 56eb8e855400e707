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
                    Text {
                        text: laneCard.card.terminalStatus
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    Item { Layout.fillWidth: true }
                    IconButtonStyle {
                        symbol: "doc.richtext"
                        active: laneCard.card.showReader
                        Accessible.name: "Reader"
                        onClicked: laneCard.card.showReader = !laneCard.card.showReader
                        OptionalHelp { text: "Reader" }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                Rectangle {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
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
                        opacity: laneCard.card.readerReplacesTerminal ? 0 : 1
                        enabled: !laneCard.card.readerReplacesTerminal
                        Accessible.ignored: laneCard.card.readerReplacesTerminal
                    }
                    Loader {
                        anchors.fill: parent
                        active: laneCard.card.readerReplacesTerminal
                        sourceComponent: ReaderPane { model: laneCard.card.terminal }
                    }
                }
                Loader {
                    active: laneCard.card.readerBeside
                    visible: active
                    Layout.fillHeight: true
                    Layout.minimumWidth: 300
                    Layout.preferredWidth: 380
                    Layout.maximumWidth: 562
                    sourceComponent: ReaderPane { model: laneCard.card.terminal }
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
