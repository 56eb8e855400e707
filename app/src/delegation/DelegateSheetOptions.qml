import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The delegation sheet's form, scrolling: the heading, the task's text boxes with the overlap
// warning under Owned files, the worker and reviewer engines with model and effort, and the
// review rounds.
Flickable {
    id: form

    required property DelegateSheetModel sheetModel

    objectName: "form"
    contentWidth: width
    contentHeight: formColumn.implicitHeight + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: PaneScrollBar { policy: ScrollBar.AlwaysOn }

    // Whatever takes the focus in the form (Tab, Backtab or a click) scrolls into view: a text
    // box with its title, or the control itself.
    Connections {
        target: form.Window.window
        function onActiveFocusItemChanged() { form.reveal(form.Window.activeFocusItem) }
    }
    function reveal(item) {
        let target = item
        let ancestor = item
        while (ancestor && ancestor !== formColumn) {
            // An editor scrolls inside its own box: the box is what must be seen.
            if (ancestor !== item && ancestor.contentY !== undefined)
                target = ancestor
            ancestor = ancestor.parent
        }
        if (!ancestor || !target)
            return
        const margin = 28
        const top = target.mapToItem(formColumn, 0, 0).y + formColumn.y - margin
        const bottom = top + target.height + 2 * margin
        const last = Math.max(0, form.contentHeight - form.height)
        if (top < form.contentY)
            form.contentY = Math.max(0, top)
        else if (bottom > form.contentY + form.height)
            form.contentY = Math.min(last, Math.max(0, Math.min(top, bottom - form.height)))
    }

    // A row of choices on capsules; "" is the engine's default.
    component Pills: Row {
        id: pills

        property var options: []
        property string selection
        signal chosen(string id)

        spacing: 4

        Repeater {
            model: pills.options
            delegate: Rectangle {
                required property var modelData
                required property int index
                readonly property bool selected: modelData.id === pills.selection
                objectName: "pill:" + modelData.label
                implicitWidth: pillText.implicitWidth + 16
                implicitHeight: pillText.implicitHeight + 8
                radius: height / 2
                color: selected ? Theme.accentSoft : Theme.surface3
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: selected
                Text {
                    id: pillText
                    anchors.centerIn: parent
                    text: modelData.label
                    textFormat: Text.PlainText
                    font: QV.Font.section
                    color: parent.selected ? Theme.text : Theme.textMuted
                }
                TapHandler { onTapped: pills.chosen(modelData.id) }
            }
        }
    }

    Column {
        id: formColumn
        x: 24
        y: 24
        width: form.width - 48
        spacing: 16

        Column {
            objectName: "heading"
            width: parent.width
            spacing: 4
            Text {
                objectName: "headingTitle"
                width: parent.width
                text: form.sheetModel.headingTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: QV.Font.title
                color: Theme.text
            }
            Text {
                objectName: "headingDetail"
                width: parent.width
                text: form.sheetModel.headingDetail
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: QV.Font.monoSmall
                color: form.sheetModel.repository ? Theme.textMuted : Theme.danger
            }
        }

        DelegateTaskEditor {
            id: titleBox
            sheetModel: form.sheetModel
            field: "title"
            heading: "Title"
            placeholder: "What this delegation is called; also names the branch"
            text: form.sheetModel.title
            fixedHeight: true
            returnStarts: true
            onEdited: value => form.sheetModel.title = value
        }

        DelegateTaskEditor {
            id: goalBox
            sheetModel: form.sheetModel
            field: "goal"
            heading: "Goal"
            placeholder: "Complete, with file paths. What done looks like"
            text: form.sheetModel.goal
            minLines: 4
            maxLines: 10
            dictation: form.sheetModel.dictation
            dictationTarget: form.sheetModel.goalTarget
            onEdited: value => form.sheetModel.goal = value
        }

        Column {
            width: parent.width
            spacing: 4

            DelegateTaskEditor {
                sheetModel: form.sheetModel
                field: "owned"
                heading: "Owned files"
                placeholder: "One path per line: app/src/delegation/DelegateSheet.qml, core/src/**"
                text: form.sheetModel.ownedText
                textFont: QV.Font.mono
                minLines: 2
                maxLines: 6
                onEdited: value => form.sheetModel.ownedText = value
            }

            Rectangle {
                objectName: "overlapWarning"
                visible: form.sheetModel.overlaps.length > 0
                width: parent.width
                height: visible ? overlapColumn.implicitHeight + 16 : 0
                radius: 6
                color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.08)

                Column {
                    id: overlapColumn
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 2

                    Row {
                        spacing: 4
                        QVIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "exclamationmark.triangle"
                            size: 12
                            color: Theme.danger
                        }
                        Text {
                            objectName: "overlapMessage"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Overlaps an active delegation \u2014 two workers on one file will conflict"
                            font: QV.Font.label
                            color: Theme.danger
                        }
                    }
                    Repeater {
                        model: form.sheetModel.overlapLines
                        delegate: Text {
                            required property string modelData
                            objectName: "overlapLine"
                            x: 16
                            width: overlapColumn.width - 16
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font: QV.Font.monoSmall
                            color: Theme.danger
                        }
                    }
                }
            }
        }

        DelegateTaskEditor {
            sheetModel: form.sheetModel
            field: "rules"
            heading: "Hard rules"
            placeholder: "Scope, dependencies, repository policies"
            text: form.sheetModel.rules
            minLines: 4
            maxLines: 9
            onEdited: value => form.sheetModel.rules = value
        }

        DelegateTaskEditor {
            sheetModel: form.sheetModel
            field: "verify"
            heading: "Verification commands"
            placeholder: "One per line; each must exit 0. The app runs them itself after the worker's last turn"
            text: form.sheetModel.verifyText
            textFont: QV.Font.mono
            minLines: 2
            maxLines: 5
            onEdited: value => form.sheetModel.verifyText = value
        }

        Column {
            objectName: "engines"
            width: parent.width
            spacing: 12

            Column {
                width: parent.width
                spacing: 4
                Text {
                    text: "Worker"
                    font: QV.Font.section
                    color: Theme.textMuted
                }
                ChipRows {
                    objectName: "workerChips"
                    width: parent.width
                    visible: form.sheetModel.chatEngines.length > 0
                    count: form.sheetModel.chatEngines.length
                    chip: Chip {
                        required property int index
                        readonly property var engine: form.sheetModel.chatEngines[index]
                        objectName: "worker:" + engine.binary
                        title: engine.title
                        systemImage: engine.symbol
                        selected: engine.binary === form.sheetModel.worker
                        onClicked: form.sheetModel.chooseWorker(engine.binary)
                    }
                }
                Text {
                    objectName: "noWorkerEngine"
                    visible: form.sheetModel.chatEngines.length === 0
                    text: "No chat engine installed. See Settings \u2192 Engines"
                    font: QV.Font.caption
                    color: Theme.danger
                }
                Row {
                    objectName: "modelRow"
                    visible: form.sheetModel.modelOptions.length > 0
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        text: "Model"
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    Pills {
                        anchors.verticalCenter: parent.verticalCenter
                        options: form.sheetModel.modelOptions
                        selection: form.sheetModel.model
                        onChosen: id => form.sheetModel.model = id
                    }
                }
                Row {
                    objectName: "effortRow"
                    visible: form.sheetModel.effortOptions.length > 0
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        text: "Effort"
                        font: QV.Font.caption
                        color: Theme.textMuted
                    }
                    Pills {
                        anchors.verticalCenter: parent.verticalCenter
                        options: form.sheetModel.effortOptions
                        selection: form.sheetModel.effort
                        onChosen: id => form.sheetModel.effort = id
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 4
                Text {
                    text: "Reviewer"
                    font: QV.Font.section
                    color: Theme.textMuted
                }
                ChipRows {
                    objectName: "reviewerChips"
                    width: parent.width
                    visible: form.sheetModel.chatEngines.length > 0
                    count: form.sheetModel.chatEngines.length
                    chip: Chip {
                        required property int index
                        readonly property var engine: form.sheetModel.chatEngines[index]
                        objectName: "reviewer:" + engine.binary
                        title: engine.title
                        systemImage: engine.symbol
                        selected: engine.binary === form.sheetModel.reviewer
                        onClicked: form.sheetModel.chooseReviewer(engine.binary)
                    }
                }
                Text {
                    objectName: "sameEngineNote"
                    visible: form.sheetModel.sameEngine
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Same engine as the worker: a second engine catches what the first one is blind to"
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
                Text {
                    objectName: "noReviewerEngine"
                    visible: form.sheetModel.chatEngines.length === 0
                    text: "Needs an installed chat engine"
                    font: QV.Font.caption
                    color: Theme.danger
                }
            }
        }

        Column {
            width: parent.width
            spacing: 4
            Text {
                text: "Max review rounds"
                font: QV.Font.section
                color: Theme.textMuted
            }
            RowLayout {
                width: parent.width
                spacing: 8
                QVStepper {
                    objectName: "roundsStepper"
                    value: form.sheetModel.maxRounds
                    from: 1
                    to: 4
                    step: 1
                    title: "Review rounds"
                    onValueChanged: form.sheetModel.maxRounds = value
                }
                Text {
                    objectName: "roundsCaption"
                    Layout.fillWidth: true
                    text: form.sheetModel.roundsCaption
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QV.Font.caption
                    color: Theme.textMuted
                }
            }
        }
    }
}
