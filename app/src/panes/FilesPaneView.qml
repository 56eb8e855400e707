import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ormiva

// A files pane: the tree with its filter on the left, the preview of the selected file
// on the right, and between them a divider that sets the tree's share of the width.
// The view keeps no file data: it draws the model and calls it.
Item {
    id: view

    property FilesPaneModel model
    readonly property bool filterFocused: filterField.activeFocus

    // The path without "<root>/".
    function relative(path) {
        const prefix = model.root + "/"
        return path.startsWith(prefix) ? path.substring(prefix.length) : path
    }

    FilesSplit {
        id: split
        offeredWidth: view.width
    }

    FilesTreeRows {
        id: rows
        pane: view.model
    }

    Flickable {
        id: sideways
        objectName: "filesSideways"
        anchors.fill: parent
        clip: true
        contentWidth: split.availableWidth + 8
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width
        ScrollBar.horizontal: PaneScrollBar {}

        Item {
            width: sideways.contentWidth
            height: sideways.height

            Rectangle {
                id: treeColumn
                objectName: "treeColumn"
                width: split.treeWidth
                height: parent.height
                color: Theme.surface1

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    PanelHeader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 28

                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: filterRow.implicitHeight + 4
                            radius: 4
                            color: Theme.surface3

                            RowLayout {
                                id: filterRow
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                spacing: 4

                                QVIcon {
                                    name: "magnifyingglass"
                                    size: 11
                                    weight: Font.Medium
                                    color: Theme.textMuted
                                }
                                TextInput {
                                    id: filterField
                                    objectName: "filterField"
                                    Layout.fillWidth: true
                                    clip: true
                                    text: view.model ? view.model.filter : ""
                                    font: QV.Font.caption
                                    color: Theme.text
                                    selectionColor: Theme.accentSoft
                                    selectByMouse: true
                                    onTextEdited: view.model.filter = text
                                    Accessible.name: "Filter files"

                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: filterField.text === ""
                                        text: "Filter files"
                                        font: QV.Font.caption
                                        color: Theme.textMuted
                                    }
                                }
                                IconButtonStyle {
                                    objectName: "clearFilterButton"
                                    visible: filterField.text !== ""
                                    symbol: "xmark.circle.fill"
                                    OptionalHelp { text: "Clear file filter" }
                                    Accessible.name: "Clear file filter"
                                    onClicked: view.model.filter = ""
                                }
                            }

                            ControlFocus {
                                focused: view.filterFocused
                                radius: 4
                            }
                        }
                        IconButtonStyle {
                            objectName: "dotfilesButton"
                            readonly property string label: view.model && view.model.showHidden ? "Hide dotfiles" : "Show dotfiles"
                            symbol: view.model && view.model.showHidden ? "eye" : "eye.slash"
                            OptionalHelp { text: parent.label }
                            Accessible.name: label
                            onClicked: view.model.showHidden = !view.model.showHidden
                        }
                        IconButtonStyle {
                            objectName: "refreshButton"
                            symbol: "arrow.clockwise"
                            OptionalHelp { text: "Refresh" }
                            Accessible.name: "Refresh"
                            onClicked: view.model.refresh()
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        ListView {
                            id: tree
                            objectName: "fileTree"
                            anchors.fill: parent
                            clip: true
                            topMargin: 4
                            bottomMargin: 4
                            boundsBehavior: Flickable.StopAtBounds
                            model: rows
                            ScrollBar.vertical: PaneScrollBar {}

                            delegate: Loader {
                                id: entry

                                required property string path
                                required property string name
                                required property int depth
                                required property bool folder
                                required property bool expanded
                                required property bool hit
                                required property string folderPart

                                width: ListView.view.width
                                sourceComponent: hit ? hitRow : fileRow

                                Component {
                                    id: fileRow
                                    FileRow {
                                        objectName: "fileRow"
                                        pane: view.model
                                        path: entry.path
                                        name: entry.name
                                        depth: entry.depth
                                        folder: entry.folder
                                        expanded: entry.expanded
                                    }
                                }
                                Component {
                                    id: hitRow
                                    SearchHitRow {
                                        objectName: "searchHitRow"
                                        pane: view.model
                                        path: entry.path
                                        name: entry.name
                                        folderPart: entry.folderPart
                                    }
                                }
                            }
                        }

                        Text {
                            objectName: "noMatches"
                            visible: rows.searching && rows.count === 0
                            padding: 12
                            text: "No matches"
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                    }
                }
            }

            Rectangle {
                id: divider
                objectName: "filesDivider"
                x: split.treeWidth
                width: 8
                height: parent.height
                color: Theme.surface3

                Accessible.role: Accessible.Slider
                Accessible.name: "File tree width"
                Accessible.description: split.widthText
                Accessible.onIncreaseAction: split.adjust(1)
                Accessible.onDecreaseAction: split.adjust(-1)

                Rectangle {
                    anchors.centerIn: parent
                    width: 2
                    height: 24
                    radius: 1
                    color: Theme.textMuted
                }

                MouseArea {
                    id: grip

                    property real pressedAt

                    anchors.fill: parent
                    hoverEnabled: true
                    preventStealing: true
                    cursorShape: Qt.SizeHorCursor
                    OptionalHelp { text: grip.pressed ? undefined : "Drag to resize the file tree" }

                    function travel(mouse) {
                        return mapToItem(view, mouse.x, mouse.y).x - pressedAt
                    }
                    onPressed: mouse => {
                        pressedAt = mapToItem(view, mouse.x, mouse.y).x
                        split.dragChanged(0)
                    }
                    onPositionChanged: mouse => {
                        if (pressed)
                            split.dragChanged(travel(mouse))
                    }
                    onReleased: mouse => split.dragEnded(travel(mouse))
                }
            }

            Rectangle {
                id: previewColumn
                objectName: "previewColumn"
                x: split.treeWidth + 8
                width: split.previewColumnWidth
                height: parent.height
                color: Theme.surface2

                readonly property bool hasSelection: view.model && view.model.selectedPath !== ""

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    PanelHeader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 28

                        Text {
                            objectName: "previewHeading"
                            visible: !previewColumn.hasSelection
                            text: "Preview"
                            font: QV.Font.section
                            color: Theme.textMuted
                        }
                        QVIcon {
                            visible: previewColumn.hasSelection
                            name: previewColumn.hasSelection ? view.model.symbol(view.model.selectedPath) : ""
                            size: 11
                            weight: Font.Medium
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "previewPath"
                            visible: previewColumn.hasSelection
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: previewColumn.hasSelection ? view.relative(view.model.selectedPath) : ""
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideMiddle
                            font: QV.Font.monoSmall
                            color: Theme.textMuted
                        }
                        Item {
                            visible: !previewColumn.hasSelection
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: "previewStats"
                            visible: previewColumn.hasSelection && !view.model.previewIsBinary && view.model.preview !== ""
                            text: view.model ? view.model.previewStats : ""
                            textFormat: Text.PlainText
                            font: QV.Font.caption
                            color: Theme.textMuted
                        }
                        IconButtonStyle {
                            visible: previewColumn.hasSelection
                            symbol: "arrow.up.forward.app"
                            OptionalHelp { text: "Open in default app" }
                            Accessible.name: "Open in default app"
                            onClicked: FileActions.openWithDefaultApp(view.model.selectedPath)
                        }
                        IconButtonStyle {
                            visible: previewColumn.hasSelection
                            symbol: "folder"
                            OptionalHelp { text: "Show in Files" }
                            Accessible.name: "Show in Files"
                            onClicked: FileActions.reveal(view.model.selectedPath, view.model.root)
                        }
                    }

                    Loader {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        sourceComponent: !previewColumn.hasSelection ? nothingSelected
                                         : view.model.previewIsBinary ? binaryFile : codePreview
                    }
                }

                Component {
                    id: nothingSelected
                    EmptyState {
                        objectName: "nothingSelected"
                        symbol: "doc.text.magnifyingglass"
                        title: "Select a file to preview"
                        QVButtonStyle {
                            objectName: "browseFilesButton"
                            kind: "secondary"
                            text: "Browse files"
                            onClicked: filterField.forceActiveFocus()
                        }
                    }
                }
                Component {
                    id: binaryFile
                    EmptyState {
                        objectName: "binaryFile"
                        symbol: "doc.zipper"
                        title: "Binary file"
                        subtitle: view.model.previewSize
                        QVButtonStyle {
                            kind: "secondary"
                            text: "Open in default app"
                            onClicked: {
                                if (view.model.selectedPath !== "")
                                    FileActions.openWithDefaultApp(view.model.selectedPath)
                            }
                        }
                    }
                }
                Component {
                    id: codePreview
                    CodePreview {
                        objectName: "codePreview"
                        text: view.model.preview
                        truncated: view.model.previewTruncated
                        language: view.model.previewLanguage
                    }
                }
            }

            Rectangle {
                objectName: "dragLine"
                visible: split.dragging
                x: split.previewWidth
                width: 2
                height: parent.height
                color: Theme.accent
                Accessible.ignored: true
            }
        }
    }
}
