import QtQuick
import QtQuick.Layouts
import Ormiva

// The top row of a chat pane: who answers, the title (double-click renames it in place),
// the folder with branch and merged badge, the process badge, where a handed-off chat
// came from, the engine, model and effort, the Changes button and the chat menu.
RowLayout {
    id: header

    required property ChatPane pane
    readonly property ChatHeader model: pane.header
    // The save panel, made the first time the chat is saved: the dialogs module loads then.
    property QtObject saveDialog: null

    function showSaveDialog() {
        if (!saveDialog)
            saveDialog = Qt.createComponent("qrc:/Ormiva/TranscriptSaveDialog.qml")
                .createObject(header, { objectName: "saveDialog" })
        saveDialog.lane = header.pane.lane
        saveDialog.show()
    }

    spacing: 8

    AgentFace {
        visible: header.model.hasAgent
        agent: header.model.agent
        size: 20
    }

    Loader {
        objectName: "titleEditorSlot"
        active: header.pane.editingTitle
        visible: active
        Layout.preferredWidth: 420
        Layout.maximumWidth: 420
        Layout.minimumWidth: 60
        sourceComponent: LaneTitleEditor {
            objectName: "titleEditor"
            title: header.model.title
            font: QV.Font.heading
            onCommitted: (draft) => header.model.commitTitle(draft)
            onEnded: header.pane.editingTitle = false
        }
    }

    Text {
        id: title
        objectName: "chatTitle"
        visible: !header.pane.editingTitle
        // The first to shrink: every other item keeps its size.
        Layout.preferredWidth: implicitWidth
        Layout.minimumWidth: 0
        text: header.model.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: QV.Font.heading
        color: Theme.text
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: header.pane.editingTitle = true

        TapHandler { onDoubleTapped: header.pane.editingTitle = true }
        OptionalHelp { text: "Double-click to rename" }
    }

    Text {
        text: "·"
        font: QV.Font.body
        color: Theme.textFaint
    }

    Row {
        objectName: "folderChip"
        Layout.minimumWidth: implicitWidth
        spacing: 4
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "folder"
            size: 11
            weight: Font.Medium
            color: Theme.textMuted
        }
        Text {
            objectName: "workspaceName"
            anchors.verticalCenter: parent.verticalCenter
            text: header.model.workspaceName
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: QV.Font.body
            color: Theme.textMuted
        }
        QVIcon {
            visible: header.model.branch !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.triangle.branch"
            size: 9
            weight: Font.Bold
            color: Theme.textMuted
        }
        Text {
            objectName: "branchName"
            visible: header.model.branch !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: header.model.branch
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
        Rectangle {
            objectName: "mergedBadge"
            visible: header.model.merged
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: merged.implicitWidth + 8
            implicitHeight: merged.implicitHeight + 4
            radius: height / 2
            color: Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.12)
            Text {
                id: merged
                anchors.centerIn: parent
                text: "merged"
                font: QV.Font.badge
                color: Theme.success
            }
            OptionalHelp { text: "This branch is merged; discard the worktree from the Changes panel" }
        }
    }

    Rectangle {
        objectName: "processBadge"
        visible: header.model.processBadge !== ""
        implicitWidth: badge.implicitWidth + 16
        implicitHeight: badge.implicitHeight + 4
        radius: height / 2
        color: Theme.surface2
        Text {
            id: badge
            anchors.centerIn: parent
            text: header.model.processBadge
            textFormat: Text.PlainText
            font: QV.Font.badge
            color: Theme.textMuted
        }
    }

    HandoffPill {
        visible: header.model.hasHandoffSource
        sourceTitle: header.model.handoffTitle
        sourceSymbol: header.model.handoffSymbol
        onClicked: header.model.openHandoffSource()
    }

    Item { Layout.fillWidth: true }

    Row {
        objectName: "engineLine"
        Layout.minimumWidth: implicitWidth
        spacing: 4
        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: header.model.engineSymbol
            size: 9
            color: Theme.textMuted
        }
        Text {
            objectName: "engineLineText"
            anchors.verticalCenter: parent.verticalCenter
            text: header.model.engineLine
            textFormat: Text.PlainText
            font: QV.Font.monoSmall
            color: Theme.textMuted
        }
    }

    IconButtonStyle {
        objectName: "changesButton"
        symbol: "doc.text.magnifyingglass"
        active: header.pane.showChanges
        Accessible.name: "Show changes"
        onClicked: header.pane.showChanges = !header.pane.showChanges
        OptionalHelp { text: "Show changes" }
    }

    Dropdown {
        id: menu
        objectName: "chatMenu"
        implicitWidth: 20
        implicitHeight: 20
        menuWidth: 260
        text: "Chat options"
        items: header.model.menuItems.map((row, index) => Object.assign({}, row, row.divider || row.section ? {} : {
            action: row.save ? () => header.showSaveDialog() : () => header.model.choose(index)
        }))

        Item {
            width: 20
            height: 20
            QVIcon {
                anchors.centerIn: parent
                name: "ellipsis"
                size: 11
                weight: Font.Medium
                color: Theme.textMuted
            }
        }
        OptionalHelp { text: "Chat options" }
    }
}
