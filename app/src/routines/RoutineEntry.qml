import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// One routine on the routines section: the row button that folds its history (name, schedule,
// missed notice), the enable switch, the run button, the delete question and the options; below,
// while unfolded, its history runs. Everything it shows comes from the page at each change.
ColumnLayout {
    id: entry

    required property RoutinesPage page
    required property string routineId
    // What the row shows, read again at every change of the page.
    property var row: ({})
    // The history's run ids; the run cards are made again only when these change, so a run's
    // open details stay open while its facts change.
    property var runIds: []

    function reload() {
        row = page.row(routineId)
        const ids = row.expanded ? page.historyIds(routineId) : []
        if (JSON.stringify(ids) !== JSON.stringify(runIds)) runIds = ids
    }

    readonly property int revision: page.revision
    onRevisionChanged: reload()
    Component.onCompleted: reload()

    objectName: "routineEntry"
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        AbstractButton {
            id: rowButton
            objectName: "routineRowButton"
            Layout.fillWidth: true
            padding: 4
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: entry.row.accessibleName ?? ""
            onClicked: entry.page.toggleHistory(entry.routineId)
            onActiveFocusChanged: if (activeFocus) entry.page.focusedRoutine = entry.routineId
            Keys.onDownPressed: entry.page.moveFocus(entry.routineId, 1)
            Keys.onUpPressed: entry.page.moveFocus(entry.routineId, -1)

            Connections {
                target: entry.page
                function onFocusedRoutineChanged() {
                    if (entry.page.focusedRoutine === entry.routineId && !rowButton.activeFocus)
                        rowButton.forceActiveFocus(Qt.TabFocusReason)
                }
            }

            background: Rectangle {
                radius: 6
                color: rowButton.hovered ? Theme.hover : "transparent"
                ControlFocus { focused: rowButton.activeFocus; radius: 6 }
            }
            contentItem: RowLayout {
                spacing: 8
                QVIcon {
                    objectName: "routineDisclosure"
                    name: entry.row.expanded ? "chevron.down" : "chevron.right"
                    size: 10
                    color: Theme.textMuted
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 4
                    Text {
                        objectName: "routineName"
                        Layout.fillWidth: true
                        text: entry.row.name ?? ""
                        textFormat: Text.PlainText
                        font: QV.Font.bodyMedium
                        color: Theme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "routineSchedule"
                        Layout.fillWidth: true
                        text: entry.row.scheduleLabel ?? ""
                        textFormat: Text.PlainText
                        font: QV.Font.caption
                        color: Theme.textMuted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        OptionalHelp { text: entry.row.scheduleLabel }
                    }
                    Text {
                        objectName: "routineMissed"
                        visible: !!entry.row.missed
                        text: "Missed while Ormiva was closed"
                        font: QV.Font.caption
                        color: Theme.textMuted
                        maximumLineCount: 1
                    }
                }
            }
        }

        QVToggle {
            id: toggle
            objectName: "routineEnabled"
            isOn: !!entry.row.enabled
            Accessible.name: "Enable " + (entry.row.name ?? "")
            // The switch shows the store: a click asks the page, and the switch follows the store again.
            onClicked: {
                entry.page.setRoutineEnabled(entry.routineId, !entry.row.enabled)
                Qt.callLater(() => toggle.isOn = Qt.binding(() => !!entry.row.enabled))
            }
            OptionalHelp { text: "Enable future scheduled runs" }
        }

        QVButtonStyle {
            objectName: "runRoutine"
            small: true
            text: entry.row.runTitle ?? ""
            enabled: !!entry.row.runEnabled
            onClicked: entry.page.runButton(entry.routineId)
            OptionalHelp { objectName: "runRoutineHelp"; text: entry.row.runTooltip }
        }

        Loader {
            objectName: "routineDeleteConfirmation"
            active: entry.page.confirmingDeleteId === entry.routineId
            visible: active
            sourceComponent: InlineDestructiveAction {
                title: "Delete routine"
                confirmation: "Delete routine?"
                confirming: true
                small: true
                // Both buttons act once the press is over: the row may go with the routine.
                onConfirmingChanged: if (!confirming) {
                    const page = entry.page
                    const id = entry.routineId
                    Qt.callLater(() => { if (page.confirmingDeleteId === id) page.confirmingDeleteId = "" })
                }
                onAction: {
                    const page = entry.page
                    const id = entry.routineId
                    Qt.callLater(() => page.deleteRoutine(id))
                }
            }
        }

        Dropdown {
            objectName: "routineOptions"
            implicitWidth: 30
            implicitHeight: 30
            style: "plain"
            menuWidth: 240
            text: "Options for " + (entry.row.name ?? "")
            items: [
                { id: entry.routineId + ":edit", title: "Edit routine", symbol: "pencil", action: () => entry.page.edit(entry.routineId) },
                { id: entry.routineId + ":delete", title: "Delete routine", symbol: "trash", action: () => entry.page.confirmingDeleteId = entry.routineId }
            ]
            QVIcon {
                anchors.centerIn: parent
                name: "ellipsis"
                size: 11
                color: Theme.textMuted
            }
            OptionalHelp { text: "Routine options" }
        }
    }

    Text {
        objectName: "noRuns"
        visible: !!entry.row.expanded && !!entry.row.noRuns
        text: "No runs yet"
        font: QV.Font.caption
        color: Theme.textMuted
    }

    Repeater {
        model: entry.runIds
        delegate: RoutineRunRow {
            required property string modelData
            Layout.fillWidth: true
            lines: entry.page.historyRun(entry.routineId, modelData)
            onOpen: entry.page.openChat(modelData)
            onRetry: entry.page.run(entry.routineId)
            readonly property int revision: entry.revision
            onRevisionChanged: lines = entry.page.historyRun(entry.routineId, modelData)
        }
    }
}
