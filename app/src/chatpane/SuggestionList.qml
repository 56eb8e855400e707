import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// The floating list of what the draft can turn into, drawn by the chat pane above its
// composer: a section title wherever the kind changes, one row per suggestion, the
// highlighted one filled, and a line of key hints. Clicking a row picks it.
MenuChrome {
    id: list

    // The rows of `SuggestionModel.items`.
    property var suggestions: []
    property int selection: 0
    // The file walk of an "@" query still runs.
    property bool loading: false
    // The chat's working folder; file suggestions are relative to it.
    property string root

    signal pick(var suggestion)

    readonly property font monoMedium: Qt.font({family: QV.Font.mono.family,
                                                pointSize: QV.Font.bodyMedium.pointSize,
                                                weight: QV.Font.bodyMedium.weight})

    width: 340
    height: stack.implicitHeight + 8

    Column {
        id: stack
        x: 4
        y: 4
        width: list.width - 8

        Item {
            objectName: "indexingLine"
            visible: list.loading && list.suggestions.length === 0
            width: parent.width
            height: 30
            RowLayout {
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                BusyIndicator {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    running: parent.visible
                }
                Text {
                    objectName: "indexingText"
                    Layout.fillWidth: true
                    text: "Indexing files…"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }

        Repeater {
            model: list.suggestions
            delegate: Column {
                id: entry
                required property var modelData
                required property int index
                readonly property bool selected: index === list.selection

                width: stack.width

                Text {
                    objectName: "sectionTitle"
                    visible: entry.index === 0 || list.suggestions[entry.index - 1].kind !== entry.modelData.kind
                    width: parent.width
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 4
                    bottomPadding: 4
                    text: entry.modelData.section
                    textFormat: Text.PlainText
                    font: QV.Font.section
                    color: Theme.textMuted
                    elide: Text.ElideRight
                }

                T.AbstractButton {
                    objectName: "suggestionRow"
                    width: parent.width
                    height: 30
                    focusPolicy: Qt.TabFocus
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 0
                    bottomPadding: 0
                    Accessible.name: entry.modelData.kind === "agent" ? entry.modelData.agent.name
                                                                       : entry.modelData.name ?? entry.modelData.path
                    Accessible.selected: entry.selected
                    onClicked: list.pick(entry.modelData)

                    background: Rectangle {
                        objectName: "rowFill"
                        radius: 6
                        color: entry.selected ? Theme.hover : "transparent"
                    }
                    contentItem: Loader {
                        readonly property var suggestion: entry.modelData
                        sourceComponent: ({agent: agentRow, file: fileRow, command: commandRow,
                                           prompt: promptRow})[entry.modelData.kind]
                    }

                    ControlFocus { radius: 6 }
                }
            }
        }

        Item {
            visible: list.suggestions.length > 0
            width: parent.width
            height: 24
            RowLayout {
                x: 12
                y: 4
                width: parent.width - 24
                height: parent.height - 4
                spacing: 12
                Repeater {
                    model: [["↑↓", "move"], ["↩", "pick"], ["esc", "close"]]
                    delegate: Row {
                        id: hint
                        required property var modelData
                        spacing: 4
                        Rectangle {
                            width: keyText.implicitWidth
                            height: keyText.implicitHeight
                            radius: 4
                            color: Theme.surface3
                            Text {
                                id: keyText
                                leftPadding: 4
                                rightPadding: 4
                                topPadding: 2
                                bottomPadding: 2
                                text: hint.modelData[0]
                                textFormat: Text.PlainText
                                font: QV.Font.monoSmall
                                color: Theme.textMuted
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: hint.modelData[1]
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    Component {
        id: agentRow
        RowLayout {
            readonly property var suggestion: parent.suggestion
            spacing: 8
            AgentFace {
                agent: suggestion.agent
                size: 20
            }
            Text {
                text: suggestion.agent.name
                textFormat: Text.PlainText
                font: QV.Font.body
                color: Theme.text
                maximumLineCount: 1
            }
            Item { Layout.fillWidth: true }
            Text {
                text: suggestion.engineName
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
                maximumLineCount: 1
            }
        }
    }

    Component {
        id: fileRow
        RowLayout {
            readonly property string path: parent.suggestion.path
            readonly property int slash: path.lastIndexOf("/")
            spacing: 8
            QVIcon {
                Layout.preferredWidth: 14
                name: "doc"
                size: 11
                weight: Font.Medium
                color: Theme.textMuted
            }
            Text {
                Layout.maximumWidth: parent.width * 0.6
                text: path.substring(slash + 1)
                textFormat: Text.PlainText
                font: QV.Font.body
                color: Theme.text
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            // Left-aligned; the width it does not need is the row's flexible space.
            Text {
                Layout.fillWidth: true
                text: slash > 0 ? path.substring(0, slash) : ""
                textFormat: Text.PlainText
                font: QV.Font.monoSmall
                color: Theme.textMuted
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
        }
    }

    Component {
        id: commandRow
        RowLayout {
            readonly property var suggestion: parent.suggestion
            spacing: 8
            QVIcon {
                Layout.preferredWidth: 14
                name: suggestion.engineCommand ? "sparkles" : "command"
                size: 11
                weight: Font.Medium
                color: suggestion.engineCommand ? Theme.textMuted : Theme.accent
            }
            Text {
                text: "/" + suggestion.name
                textFormat: Text.PlainText
                font: list.monoMedium
                color: Theme.text
            }
            Text {
                visible: suggestion.argumentHint.length > 0
                text: suggestion.argumentHint
                textFormat: Text.PlainText
                font: QV.Font.monoSmall
                color: Theme.textMuted
            }
            // Left-aligned; the width it does not need is the row's flexible space.
            Text {
                Layout.fillWidth: true
                text: suggestion.description
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                text: suggestion.engineCommand ? "engine" : "app"
                textFormat: Text.PlainText
                font: QV.Font.badge
                color: Theme.textMuted
            }
        }
    }

    Component {
        id: promptRow
        RowLayout {
            readonly property var suggestion: parent.suggestion
            spacing: 8
            QVIcon {
                name: "text.quote"
                size: 11
                weight: Font.Normal
                color: Theme.textMuted
            }
            Text {
                text: suggestion.name
                textFormat: Text.PlainText
                font: QV.Font.body
                color: Theme.text
                maximumLineCount: 1
            }
            Item { Layout.fillWidth: true }
        }
    }
}
