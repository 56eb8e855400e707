import QtQuick
import QtQuick.Controls
import Ormiva

// A chat's transcript: one row view per display row, then the working row while a turn
// runs. It follows the newest content until the user scrolls up (wheel, scroll bar, Page Up,
// Home), and again once back at the bottom (or End); it keeps which tool groups the user
// opened. A click on it gives it the keyboard, for Page Up/Down, Home and End.
Item {
    id: view

    property ThreadState chat
    // The chat pane around the transcript, for its change cards and answer times; none elsewhere.
    property ChatPane pane: null
    property string density: AppSettings.transcriptDensity
    // Group ids → true for the groups the user opened.
    property var expandedGroups: ({})
    // Connector slug → name, for the labels of connector tools.
    property var connectors: ({})
    // The store that keeps the chat's lane; it saves after a retry.
    property LaneStore laneStore

    readonly property bool compact: TranscriptText.isCompact(density)
    readonly property alias rows: rowsModel
    readonly property alias follower: scrollFollower

    function setExpanded(groupId, expanded) {
        const groups = Object.assign({}, expandedGroups)
        if (expanded)
            groups[groupId] = true
        else
            delete groups[groupId]
        expandedGroups = groups
    }

    // The list estimates the heights of rows it has not built yet and corrects them as it
    // builds them; only while the user moves it is a change of position a scroll.
    function reportMetrics() {
        const height = list.contentHeight + list.topMargin + list.bottomMargin
        const top = list.originY - list.topMargin - list.contentY
        if (list.moving || scrollBar.pressed)
            scrollFollower.report(top, height, list.height)
        else
            scrollFollower.settle(top, height, list.height)
    }

    // In the polish pass that lays out the grown content, so that its frame already shows the
    // end. Moving the list there reports new metrics, which ask again in the same pass until the
    // list has settled.
    function scrollToBottom() {
        endPass.request()
    }

    PolishPass {
        id: endPass
        onPolishing: view.positionAtEnd()
    }

    // A move asked for before the user scrolled away is dropped; none pulls the list while the
    // user moves it (a wheel turn glides through the bottom's slack first). Where the movement
    // ends decides.
    //
    // The end is where the list's content ends, footer (the working row) included. Rows far below
    // the view are not built yet and their heights are estimates: moving there builds the rows
    // now in view, whose true heights move the end, and the pass comes again until the list rests
    // at its end. So even a batch that adds many rows at once shows them at the end in its frame.
    function positionAtEnd() {
        if (!scrollFollower.followsLatest || list.moving || scrollBar.pressed)
            return
        // An empty or unsized list moves back to its top whatever it is asked.
        if (list.count === 0 || list.height <= 0)
            return
        list.forceLayout()
        // On a whole point: the list rounds a position between points with an animation of its
        // own, which asks for one more frame at every move.
        const end = Math.floor(Math.max(list.originY - list.topMargin,
                                        list.originY + list.contentHeight + list.bottomMargin - list.height))
        if (list.contentY !== end)
            list.contentY = end
    }

    // Page Up/Down, Home and End while the transcript (or a row in it that leaves these keys
    // alone) has the keyboard. Moving up reads history; reaching the end follows again.
    function scrollByKey(event) {
        const top = list.originY - list.topMargin
        const end = Math.max(top, list.originY + list.contentHeight + list.bottomMargin - list.height)
        const page = Math.max(40, list.height - 40)
        switch (event.key) {
        case Qt.Key_PageUp:
            scrollFollower.movedUp()
            list.contentY = Math.max(top, list.contentY - page)
            break
        case Qt.Key_PageDown:
            list.contentY = Math.min(end, list.contentY + page)
            break
        case Qt.Key_Home:
            scrollFollower.movedUp()
            list.positionViewAtBeginning()
            // The first row is laid out now; show the margin above it too.
            list.contentY = list.originY - list.topMargin
            break
        case Qt.Key_End:
            scrollFollower.jumpToLatest()
            break
        default:
            return
        }
        event.accepted = true
    }

    TranscriptRows {
        id: rowsModel
        state: view.chat
        connectors: view.connectors
        laneStore: view.laneStore
        turnCache: view.pane ? view.pane.turnCache : null
        onRowsInserted: scrollFollower.contentChanged()
        onDataChanged: scrollFollower.contentChanged()
    }

    TranscriptScrollFollower {
        id: scrollFollower
        onScrollToBottom: view.scrollToBottom()
    }

    // A match of the chat search opened this chat: its message comes into view.
    Connections {
        target: CommandBus
        function onPosted(name, object) {
            if (name !== "qv.revealMessage" || !object)
                return
            const row = rowsModel.rowHolding(object.laneId, object.text)
            if (row < 0)
                return
            scrollFollower.movedUp()
            list.positionViewAtIndex(row, ListView.Center)
        }
    }

    ListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        topMargin: 24
        bottomMargin: 8
        spacing: 12
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: rowsModel
        cacheBuffer: 400
        // The list has no current row to show. Left following, its stand-in highlight glides
        // after the first row at 400 points a second whenever the rows above move: behind a long
        // answer that is minutes of frames with nothing to see.
        highlightFollowsCurrentItem: false

        delegate: TranscriptRowView {
            x: 16
            width: list.width - 32
            transcript: view
        }

        footer: Item {
            width: list.width
            height: working.visible ? working.implicitHeight + list.spacing : 0
            WorkingRow {
                id: working
                objectName: "workingRow"
                x: 16
                y: list.spacing
                width: parent.width - 32
                visible: rowsModel.running
                since: rowsModel.turnStartedAt
                notice: rowsModel.engineNotice
            }
        }

        ScrollBar.vertical: PaneScrollBar {
            id: scrollBar
            objectName: "transcriptScrollBar"
            // Let go at the end, the transcript follows again.
            onPressedChanged: view.reportMetrics()
        }
        Keys.onPressed: (event) => view.scrollByKey(event)
        // Not a row's control: the transcript itself takes the keyboard.
        TapHandler { onTapped: list.forceActiveFocus() }

        onContentYChanged: view.reportMetrics()
        onContentHeightChanged: view.reportMetrics()
        onHeightChanged: view.reportMetrics()
        onMovementEnded: view.reportMetrics()
        Component.onCompleted: positionViewAtEnd()
    }

    TranscriptScrollIntent {
        anchors.fill: list
        flickable: list
        onMovedUp: scrollFollower.movedUp()
    }
}
