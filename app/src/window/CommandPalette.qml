import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// The command palette: a search field over the ranked rows, grouped under headers, driven
// by arrows, Return and Escape or by the pointer. Its state and rows live in `bar`.
Rectangle {
    id: view

    required property CommandBar bar
    // Closes the palette (Escape).
    signal dismiss()

    objectName: "commandBar"
    width: 340
    implicitHeight: column.implicitHeight
    height: implicitHeight
    radius: 10
    color: Theme.surface2

    function takeFocus() {
        searchField.forceActiveFocus()
        searchRow.reportFrame()
    }

    Component.onCompleted: {
        if (bar) bar.followPointer(Window.window)
        takeFocus()
    }
    Window.onWindowChanged: if (bar) bar.followPointer(Window.window)
    onVisibleChanged: if (visible) takeFocus()

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        Item {
            id: searchRow
            objectName: "commandBarSearchRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 52

            // Menus that rows open hang under this row, in the window's coordinates.
            function reportFrame() {
                const frame = mapToItem(null, 0, 0, width, height)
                view.bar.placeSearchRow(frame.x, frame.y, frame.width, frame.height)
            }
            onWidthChanged: reportFrame()
            onHeightChanged: reportFrame()

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8

                QVIcon {
                    name: "magnifyingglass"
                    size: QV.Font.icon.pointSize
                    color: Theme.textMuted
                }

                TextInput {
                    id: searchField
                    objectName: "commandBarSearch"
                    Layout.fillWidth: true
                    focus: true
                    clip: true
                    font: QV.Font.heading
                    color: Theme.text
                    selectByMouse: true
                    text: view.bar.query
                    onTextEdited: view.bar.query = text
                    Accessible.name: "Search lanes and actions"

                    Keys.onUpPressed: view.bar.moveSelection(-1)
                    Keys.onDownPressed: view.bar.moveSelection(1)
                    Keys.onReturnPressed: view.bar.runSelection()
                    Keys.onEnterPressed: view.bar.runSelection()
                    Keys.onEscapePressed: event => {
                        view.dismiss()
                        event.accepted = true
                    }

                    Text {
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        visible: searchField.text === ""
                        text: "Search lanes and actions"
                        font: QV.Font.heading
                        color: Theme.textMuted
                    }
                }

                Rectangle {
                    implicitWidth: escLabel.implicitWidth + 8
                    implicitHeight: escLabel.implicitHeight + 2
                    radius: 4
                    color: Theme.surface3
                    Text {
                        id: escLabel
                        anchors.centerIn: parent
                        text: "esc"
                        font: QV.Font.monoSmall
                        color: Theme.textMuted
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        Text {
            objectName: "commandBarNothing"
            visible: view.bar.count === 0
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "Nothing matches"
            font: QV.Font.caption
            color: Theme.textMuted
        }

        ListView {
            id: list
            objectName: "commandBarList"
            visible: view.bar.count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: view.bar.listHeight
            leftMargin: 4
            rightMargin: 4
            bottomMargin: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: view.bar
            ScrollBar.vertical: ScrollBar {}

            // The highlighted row is scrolled into view with the least movement.
            Connections {
                target: view.bar
                function onSelectionChanged() {
                    const row = view.bar.selection
                    if (row >= 0 && row < list.count) list.positionViewAtIndex(row, ListView.Contain)
                }
            }

            delegate: Column {
                id: entry
                required property int index
                required property string itemId
                required property string group
                required property string title
                required property var subtitle
                required property string symbol
                required property var shortcut
                required property bool startsGroup
                required property bool monoSubtitle
                readonly property bool selected: index === view.bar.selection

                objectName: "commandBarRow:" + itemId
                width: ListView.view.width - 8

                Text {
                    visible: entry.startsGroup
                    width: parent.width
                    height: 30
                    leftPadding: 12
                    verticalAlignment: Text.AlignVCenter
                    text: entry.group
                    textFormat: Text.PlainText
                    font: QV.Font.section
                    color: Theme.textMuted
                }

                Rectangle {
                    objectName: "commandBarRowFill"
                    width: parent.width
                    height: 30
                    radius: 6
                    color: entry.selected ? Theme.hover : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: entry.title
                    Accessible.selected: entry.selected

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: view.bar.hover(entry.index)
                        onPositionChanged: view.bar.hover(entry.index)
                        onClicked: view.bar.activate(entry.index)
                    }

                    RowLayout {
                        id: line
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8

                        QVIcon {
                            Layout.preferredWidth: 18
                            name: entry.symbol
                            size: 12
                            color: entry.selected ? Theme.text : Theme.textMuted
                        }
                        Text {
                            id: entryTitle
                            objectName: "paletteTitle"
                            // The title keeps its width before the subtitle, within what the
                            // symbol, the subtitle's least width and the shortcut leave.
                            readonly property real room: line.width - 18 - 2 * line.spacing
                                                         - (entrySubtitle.visible ? 88 + line.spacing : 0)
                                                         - (entryShortcut.visible ? entryShortcut.implicitWidth + line.spacing : 0)
                            Layout.fillWidth: !entrySubtitle.visible
                            Layout.preferredWidth: Math.max(0, Math.min(implicitWidth, room))
                            Layout.maximumWidth: Math.max(0, room)
                            text: entry.title
                            textFormat: Text.PlainText
                            font: QV.Font.body
                            color: Theme.text
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            OptionalHelp { text: entryTitle.truncated ? entry.title : undefined }
                        }
                        Text {
                            id: entrySubtitle
                            objectName: "paletteSubtitle"
                            // 88 wide, or as wide as the title leaves room for: a subtitle that
                            // fits the row is never cut.
                            readonly property real room: line.width - 18 - entryTitle.width - 3 * line.spacing
                                                         - (entryShortcut.visible ? entryShortcut.implicitWidth + line.spacing : 0)
                            visible: entry.subtitle !== undefined && entry.subtitle !== null
                            Layout.preferredWidth: Math.max(88, Math.min(implicitWidth, room))
                            Layout.maximumWidth: Layout.preferredWidth
                            horizontalAlignment: Text.AlignRight
                            text: entry.subtitle ?? ""
                            textFormat: Text.PlainText
                            font: entry.monoSubtitle ? QV.Font.monoSmall : QV.Font.caption
                            color: Theme.textMuted
                            elide: entry.monoSubtitle ? Text.ElideMiddle : Text.ElideRight
                            maximumLineCount: 1
                            OptionalHelp { text: entry.subtitle ?? "" }
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            id: entryShortcut
                            objectName: "paletteShortcut"
                            visible: entry.shortcut !== undefined && entry.shortcut !== null
                            text: entry.shortcut ?? ""
                            textFormat: Text.PlainText
                            font: QV.Font.monoSmall
                            color: Theme.textMuted
                        }
                    }

                    ControlFocus { focused: entry.selected }
                }
            }
        }
    }
}
