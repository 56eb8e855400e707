import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The page of a window with no workspace selected, in Code and Chat mode: what the
// application does, a way to add a first folder, the engines on this computer and the
// three modes. It stays until a workspace is selected.
Item {
    id: welcome

    required property CoreClient client

    objectName: "welcomePage"

    component StepCard: Rectangle {
        id: step

        property string number
        property string title
        property string text

        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        implicitHeight: stepColumn.implicitHeight + 24
        radius: 10
        color: Theme.surface2

        ColumnLayout {
            id: stepColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 4

            RowLayout {
                spacing: 8
                Rectangle {
                    implicitWidth: 20
                    implicitHeight: 20
                    radius: 10
                    color: Theme.primaryFill
                    Text {
                        anchors.centerIn: parent
                        text: step.number
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.primaryText
                    }
                }
                Text {
                    text: step.title
                    textFormat: Text.PlainText
                    font: QV.Font.bodyMedium
                    color: Theme.text
                }
            }
            Text {
                Layout.fillWidth: true
                text: step.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: fontMetrics.lineSpacing + 2
                font: QV.Font.caption
                color: Theme.textMuted
                FontMetrics { id: fontMetrics; font: QV.Font.caption }
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: block.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: PaneScrollBar {}

        // At most 920 points wide with its insets, centred in the page.
        Item {
            id: block
            width: Math.min(920, scroller.width)
            x: (scroller.width - width) / 2
            height: column.implicitHeight + 64

            ColumnLayout {
                id: column
                x: 32
                y: 32
                width: block.width - 64
                spacing: 24

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        text: "Your coding agents, in one place"
                        textFormat: Text.PlainText
                        font: QV.Font.title
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.maximumWidth: 560
                        text: "Ormiva runs the agent CLIs you already pay for, like Claude Code, Codex and Cursor, inside your folders. Chat with them, run several in parallel, keep every chat"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: bodyMetrics.lineSpacing + 3
                        font: QV.Font.body
                        color: Theme.textMuted
                        FontMetrics { id: bodyMetrics; font: QV.Font.body }
                    }
                    RowLayout {
                        Layout.topMargin: 4
                        spacing: 8

                        QVButtonStyle {
                            objectName: "addFolderButton"
                            kind: "primary"
                            text: "Add a folder"
                            leftPadding: 12 + 18
                            onClicked: CommandBus.post("qv.openWorkspace")
                            QVIcon {
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                name: "folder.badge.plus"
                                size: 12
                                color: Theme.primaryText
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Any project on your computer. Agents launch inside it"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        text: "Engines on this computer"
                        textFormat: Text.PlainText
                        font: QV.Font.section
                        color: Theme.textMuted
                    }
                    EngineCards {
                        objectName: "engineCards"
                        Layout.fillWidth: true
                        client: welcome.client
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        text: "How it works"
                        textFormat: Text.PlainText
                        font: QV.Font.section
                        color: Theme.textMuted
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        StepCard {
                            number: "1"
                            title: "Chat"
                            text: "Talk to an engine about a folder. Pick model and effort in the composer. Approvals show up above it"
                        }
                        StepCard {
                            number: "2"
                            title: "Code"
                            text: "A grid of real terminals. Several agents side by side, each in its own worktree"
                        }
                        StepCard {
                            number: "3"
                            title: "Agent"
                            text: "Name an agent, give it a brief and a memory file, hand it recurring work"
                        }
                    }
                }

                Text {
                    Layout.fillWidth: true
                    text: "Your subscriptions, your machine. Each CLI manages its sign-in. Connector credentials are stored in the system keyring"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }
    }
}
