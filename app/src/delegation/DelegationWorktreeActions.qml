import QtQuick
import Ormiva

// The controls that finish a delegation's worktree: the merge menu, the push button and the
// two-step discard, in one row when it fits the width offered, else stacked. Every control is
// disabled (never hidden) while the group is blocked. Branch names come from the repository
// and are drawn as plain text.
Item {
    id: group

    property alias record: actions.record
    property alias worker: actions.worker
    property alias delegations: actions.delegations
    property alias store: actions.store
    property alias client: actions.client
    property alias confirmingDiscard: actions.confirmingDiscard
    readonly property DelegationWorktreeActionsModel model: actions

    readonly property real rowWidth: {
        const shown = [mergeMenu, pushButton, discardArea].filter(item => item.visible)
        return shown.reduce((sum, item) => sum + item.implicitWidth, 0) + 8 * Math.max(0, shown.length - 1)
    }
    readonly property bool horizontal: width >= rowWidth

    implicitWidth: rowWidth
    implicitHeight: grid.implicitHeight

    DelegationWorktreeActionsModel { id: actions }

    Grid {
        id: grid
        objectName: group.horizontal ? "actionsRow" : "actionsColumn"
        columns: group.horizontal ? 3 : 1
        spacing: 8
        verticalItemAlignment: Grid.AlignVCenter
        horizontalItemAlignment: Grid.AlignLeft

        Dropdown {
            id: mergeMenu
            objectName: "mergeMenu"
            visible: actions.mergeShown
            enabled: !actions.blocked
            implicitWidth: mergeLabel.implicitWidth
            implicitHeight: mergeLabel.implicitHeight
            style: "plain"
            menuWidth: 280
            gridColumns: 1
            header: actions.mergeHeader
            text: actions.mergeLabel
            items: actions.mergeItems.map((row, index) => Object.assign({}, row, {
                action: () => actions.chooseMergeItem(index)
            }))

            // The primary button's look, with the menu's chevron after its label.
            Rectangle {
                id: mergeLabel
                implicitWidth: mergeRow.implicitWidth + 24
                implicitHeight: mergeRow.implicitHeight + 16
                radius: 6
                color: Qt.rgba(fill.r, fill.g, fill.b, mergeMenu.enabled ? 1 : 0.5)
                readonly property color fill: mergeHover.hovered ? Theme.primaryHover : Theme.primaryFill
                HoverHandler { id: mergeHover }
                Row {
                    id: mergeRow
                    anchors.centerIn: parent
                    spacing: 4
                    opacity: mergeMenu.enabled ? 1 : 0.45
                    Text {
                        objectName: "mergeMenuLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: actions.mergeLabel
                        textFormat: Text.PlainText
                        font: QV.Font.label
                        color: Theme.primaryText
                    }
                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.down"
                        size: 12
                        color: Theme.textMuted
                    }
                }
            }
        }

        QVButtonStyle {
            id: pushButton
            objectName: "pushButton"
            visible: actions.pushShown
            enabled: !actions.blocked
            text: actions.pushTitle
            onClicked: actions.createPR()
            OptionalHelp { text: actions.pushHelp }
        }

        Item {
            id: discardArea
            objectName: "discardArea"
            implicitWidth: discard.implicitWidth
            implicitHeight: discard.implicitHeight

            InlineDestructiveAction {
                id: discard
                objectName: "discard"
                enabled: !actions.blocked
                title: "Discard worktree"
                confirmation: "Discard worktree?"
                small: true
                onConfirmingChanged: actions.confirmingDiscard = confirming
                onAction: actions.discard()
            }
            Binding {
                target: discard
                property: "confirming"
                value: actions.confirmingDiscard
            }
            // Beside, not inside, the buttons: the help must also answer over disabled ones.
            OptionalHelp { text: actions.discardHelp }
        }
    }
}
