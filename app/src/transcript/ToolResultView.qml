import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// One tool output: a header with its caption, the raw switch and a copy button, then the
// output drawn by its format, folded until the user unfolds it.
Rectangle {
    id: result

    property string text
    property bool failed: false
    // The call's kind as a number; -1 when not known.
    property int kind: -1
    property string rawIdentifier

    readonly property alias resultState: viewState
    readonly property bool headerShown: viewState.caption !== "" || viewState.hasRawToggle

    implicitHeight: column.implicitHeight + 16
    radius: 6
    color: Theme.surface3
    clip: true

    ToolResultViewState {
        id: viewState
        text: result.text
        failed: result.failed
        kind: result.kind
    }

    HoverHandler { id: hover }

    Column {
        id: column
        x: 12
        y: 8
        width: parent.width - 24
        spacing: 4

        // Without a caption or a raw switch the header would be an empty line over the
        // output: the copy button then stands over the output's top right instead.
        RowLayout {
            id: header
            width: parent.width
            spacing: 8
            visible: result.headerShown

            Text {
                objectName: "resultCaption"
                visible: text !== ""
                text: viewState.caption
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            Item { Layout.fillWidth: true; implicitHeight: 20 }
            T.AbstractButton {
                objectName: "rawToggle"
                visible: viewState.hasRawToggle
                implicitWidth: rawLabel.implicitWidth
                implicitHeight: rawLabel.implicitHeight
                contentItem: Text {
                    id: rawLabel
                    text: viewState.showRaw ? "Show result" : "Show raw"
                    textFormat: Text.PlainText
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                onClicked: viewState.showRaw = !viewState.showRaw
            }
            Item {
                implicitWidth: copyButton.width
                implicitHeight: copyButton.height
            }
        }

        Loader {
            width: parent.width
            sourceComponent: ({
                results: resultsContent,
                markdown: markdownContent,
                json: jsonContent,
                lines: plainContent,
                plain: plainContent
            })[viewState.format]
        }

        T.AbstractButton {
            objectName: "foldButton"
            visible: viewState.foldTitle !== ""
            implicitWidth: foldLabel.implicitWidth
            implicitHeight: foldLabel.implicitHeight
            contentItem: Text {
                id: foldLabel
                objectName: "foldTitle"
                text: viewState.foldTitle
                textFormat: Text.PlainText
                font: QV.Font.caption
                color: Theme.textMuted
            }
            onClicked: viewState.showAll = !viewState.showAll
        }
    }

    IconButtonStyle {
        id: copyButton
        objectName: "copyRawButton"
        x: column.x + column.width - width
        y: result.headerShown ? column.y + (header.height - height) / 2 : column.y
        symbol: "doc.on.doc"
        Accessible.name: "Copy raw output"
        opacity: hover.hovered || activeFocus ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
        }
        onClicked: viewState.copy()
        OptionalHelp { text: "Copy raw output" }
    }

    // The header's hover help names what produced the output.
    OptionalHelp {
        anchors.fill: undefined
        x: column.x
        y: column.y
        width: column.width
        height: 20
        text: result.rawIdentifier
        monospaced: true
    }

    Rectangle {
        objectName: "failureStripe"
        visible: viewState.presentationFailed
        width: 2
        height: parent.height
        color: Theme.danger
    }

    Component {
        id: resultsContent
        Column {
            Repeater {
                model: viewState.shownItems
                delegate: Column {
                    required property var modelData
                    width: parent ? parent.width : 0
                    topPadding: 2
                    bottomPadding: 2
                    spacing: 2
                    Text {
                        width: parent.width
                        text: modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: QV.Font.transcriptMuted
                        color: Theme.text
                    }
                    Text {
                        width: parent.width
                        visible: modelData.location !== ""
                        text: modelData.location
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                }
            }
        }
    }

    Component {
        id: markdownContent
        MarkdownView {
            text: viewState.shownText
            compact: true
            smallHeadings: true
            toolOutput: true
        }
    }

    Component {
        id: jsonContent
        TextEdit {
            id: jsonText
            objectName: "resultText"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            font: QV.Font.monoSmall
            color: Theme.textMuted
            selectionColor: Theme.accentSoft
            JsonTextContent {
                document: jsonText.textDocument
                text: viewState.shownText
                font: QV.Font.monoSmall
                mutedColor: Theme.textMuted
                valueColor: Theme.text
            }
        }
    }

    Component {
        id: plainContent
        TextEdit {
            objectName: "resultText"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            text: viewState.shownText
            font: QV.Font.monoSmall
            color: Theme.textMuted
            selectionColor: Theme.accentSoft
        }
    }
}
