import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Ormiva

// One tool call: icon, readable label, detail, edit statistics, first error and status on
// one line, opening into its payload (folder, command steps, output, diffs).
Column {
    id: toolRow

    // ToolRows::callView of the call.
    property var call: ({ id: "", kind: -1, title: "", label: "", icon: "", command: false, live: false, status: "",
                          failed: false, failureBar: false, expandable: false, accessibleName: "", folder: "",
                          steps: [], output: "", diffs: [] })
    property bool expanded: false

    spacing: 4

    T.AbstractButton {
        id: header
        objectName: "toolRowHeader"
        x: 2
        width: parent.width - 4
        height: 24
        hoverEnabled: true
        Accessible.name: toolRow.call.accessibleName
        Accessible.description: toolRow.call.expandable ? (toolRow.expanded ? "Expanded" : "Collapsed") : "No output"
        onClicked: if (toolRow.call.expandable) toolRow.expanded = !toolRow.expanded

        background: Rectangle {
            radius: 6
            color: header.hovered ? Theme.hover : "transparent"
            Behavior on color {
                ColorAnimation { duration: QV.Motion.fast.duration; easing.type: QV.Motion.fast.easing }
            }
        }

        contentItem: RowLayout {
            spacing: 8

            ActivityIcon { name: toolRow.call.icon }
            Text {
                id: label
                objectName: "toolLabel"
                Layout.fillWidth: true
                // Whole pixels: a width a fraction short of the text elides it.
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: toolRow.call.label
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: toolRow.call.command ? QV.Font.transcriptCode : QV.Font.transcriptMuted
                color: Theme.textMuted
                // Built only while the call runs: a group holds many finished rows.
                Loader {
                    anchors.fill: parent
                    active: toolRow.call.live
                    sourceComponent: ShimmerModifier { target: label; base: Theme.textMuted }
                }
            }
            Text {
                objectName: "toolDetail"
                visible: toolRow.call.detail !== undefined && toolRow.call.detail !== null
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: visible ? "\u00B7 " + toolRow.call.detail : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: QV.Font.transcriptMuted
                color: Theme.textMuted
            }
            Text {
                objectName: "diffStat"
                visible: toolRow.call.diffStat !== undefined && toolRow.call.diffStat !== null
                text: visible ? toolRow.call.diffStat : ""
                textFormat: Text.PlainText
                font: QV.Font.transcriptMuted
                color: Theme.textMuted
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "firstError"
                visible: toolRow.call.firstError !== undefined && toolRow.call.firstError !== null
                Layout.maximumWidth: 220
                text: visible ? toolRow.call.firstError : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignRight
                font: QV.Font.caption
                color: Theme.danger
            }
            ToolStatusIcon { status: toolRow.call.status }
            SymbolGlyph {
                objectName: "toolChevron"
                visible: toolRow.call.expandable
                name: "chevron.down"
                size: 9
                color: Theme.textMuted
                rotation: toolRow.expanded ? 180 : 0
            }
        }

        ControlFocus { radius: 6 }
    }

    Loader {
        objectName: "toolPayload"
        active: toolRow.expanded
        x: 32
        width: parent.width - 32
        sourceComponent: Rectangle {
            implicitHeight: payload.implicitHeight + 16
            radius: 6
            color: Theme.surface2
            clip: true

            Column {
                id: payload
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 8

                Text {
                    visible: toolRow.call.folder !== ""
                    width: parent.width
                    text: toolRow.call.folder
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: QV.Font.caption
                    color: Theme.textMuted
                    OptionalHelp { text: toolRow.call.title; monospaced: true }
                }

                Repeater {
                    model: toolRow.call.steps
                    delegate: Row {
                        required property string modelData
                        required property int index
                        width: payload.width
                        spacing: 8
                        Text {
                            objectName: "stepMark"
                            width: 12
                            horizontalAlignment: Text.AlignRight
                            text: parent.index === 0 ? "$" : "\u2192"
                            textFormat: Text.PlainText
                            font: QV.Font.payload
                            color: Theme.textMuted
                        }
                        TextEdit {
                            id: step
                            objectName: "stepText"
                            width: parent.width - 20
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.WrapAnywhere
                            font: QV.Font.mono
                            color: Theme.text
                            selectionColor: Theme.accentSoft
                            CodeBlockContent {
                                document: step.textDocument
                                code: modelData
                                language: "sh"
                                font: step.font
                                kindColors: [Theme.text, Theme.textMuted, Theme.codeString, Theme.codeNumber,
                                    Theme.codeKeyword, Theme.codeType, Theme.codeFunction, Theme.textMuted,
                                    Theme.codeAttribute]
                            }
                        }
                    }
                }

                Loader {
                    width: parent.width
                    // By length: comparing strings hashes the whole output.
                    active: toolRow.call.output.length > 0
                    visible: active
                    sourceComponent: ToolResultView {
                        text: toolRow.call.output
                        failed: toolRow.call.failed
                        kind: toolRow.call.kind
                        rawIdentifier: toolRow.call.title
                    }
                }

                Repeater {
                    model: toolRow.call.diffs
                    delegate: Column {
                        required property var modelData
                        width: payload.width
                        spacing: 2
                        Text {
                            text: modelData.path
                            textFormat: Text.PlainText
                            font: QV.Font.payload
                            color: Theme.textMuted
                        }
                        Rectangle {
                            visible: modelData.oldText !== ""
                            width: parent.width
                            height: visible ? oldText.implicitHeight + 8 : 0
                            color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.12)
                            TextEdit {
                                id: oldText
                                x: 4
                                y: 4
                                width: parent.width - 8
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.WrapAnywhere
                                text: modelData.oldText
                                font: QV.Font.payload
                                color: Theme.text
                            }
                        }
                        Rectangle {
                            width: parent.width
                            height: newText.implicitHeight + 8
                            color: Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12)
                            TextEdit {
                                id: newText
                                x: 4
                                y: 4
                                width: parent.width - 8
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.WrapAnywhere
                                text: modelData.newText
                                font: QV.Font.payload
                                color: Theme.text
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "failureBar"
                visible: toolRow.call.failureBar
                width: 2
                height: parent.height
                color: Theme.danger
            }
        }
    }
}
