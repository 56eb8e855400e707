import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The routines section of an agent's page: the agent's routines newest first, each with its
// schedule, enable switch, run button, options and unfolding run history; the form below the list;
// the failure lines of the store and of the page's own run attempts. Its logic is RoutinesPage.
ColumnLayout {
    id: view

    required property string agentId
    required property QtObject routines
    required property QtObject agents
    required property LaneStore store
    // Called before a run starts and before a run's chat opens; false stops the action.
    property var prepareChat: () => true
    readonly property RoutinesPage model: routinesPage

    objectName: "routinesView"
    spacing: 12

    RoutinesPage {
        id: routinesPage
        routines: view.routines
        agents: view.agents
        store: view.store
        agentId: view.agentId
        prepareChat: view.prepareChat
    }

    component Line: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.danger
    }

    RowLayout {
        objectName: "routinesHeader"
        Layout.fillWidth: true
        spacing: 12
        Text {
            text: "Routines"
            font: QV.Font.heading
            color: Theme.text
        }
        CountBadge {
            objectName: "routineCount"
            count: routinesPage.routineIds.length
        }
        Item { Layout.fillWidth: true }
        QVButtonStyle {
            objectName: "newRoutine"
            small: true
            text: "New routine"
            contentItem: Row {
                spacing: 4
                QVIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "plus"
                    size: QV.Font.iconSmall.pointSize
                    color: Theme.text
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "New routine"
                    font: QV.Font.caption
                    color: Theme.text
                }
            }
            onClicked: routinesPage.newRoutine()
        }
    }

    Text {
        objectName: "noRoutines"
        visible: routinesPage.routineIds.length === 0 && !routinesPage.showingForm
        text: "Save a prompt to run again whenever you need it"
        font: QV.Font.body
        color: Theme.textMuted
    }

    Repeater {
        model: routinesPage.routineIds
        delegate: RoutineEntry {
            required property string modelData
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            page: routinesPage
            routineId: modelData
        }
    }

    RoutineForm {
        visible: routinesPage.showingForm
        Layout.fillWidth: true
        page: routinesPage
    }

    Line {
        objectName: "storeRunError"
        visible: routinesPage.storeRunError !== ""
        text: routinesPage.storeRunError
    }
    Line {
        objectName: "pageRunError"
        visible: routinesPage.runError !== ""
        text: routinesPage.runError
    }
    RowLayout {
        visible: routinesPage.persistenceError !== ""
        Layout.fillWidth: true
        spacing: 8
        Line {
            objectName: "routineSaveError"
            text: routinesPage.persistenceError
        }
        QVButtonStyle {
            objectName: "retryRoutineSave"
            visible: routinesPage.persistenceAction !== ""
            small: true
            text: routinesPage.persistenceAction
            onClicked: routinesPage.retrySave()
        }
    }
}
