import QtQuick
import QtQuick.Dialogs
import Ormiva

// The save panel of "Save as Markdown…": opens in the user's home folder with the chat's file
// name, and writes the Markdown once the user chose a place; the toast then says where it went,
// or why not. Cancelling does nothing. The exporter adds the ".md" of a name without a suffix:
// the toolkit's own panel would add it before a "#" or "?" of the typed name.
FileDialog {
    id: dialog

    property Lane lane
    // The name as the user typed it: the panel reads it as part of an address ("%41" as "A") and
    // shows the name it read once accepted.
    property string typedName

    Connections {
        id: nameWatch
        target: null
        ignoreUnknownSignals: true
        function onTextEdited() {
            dialog.typedName = nameWatch.target.text
        }
    }
    onVisibleChanged: {
        if (visible) {
            typedName = ""
            nameWatch.target = TranscriptExporter.nameField(dialog)
        }
    }

    // Suggests the chat's current name each time.
    function show() {
        currentFolder = TranscriptExporter.folder()
        selectedFile = TranscriptExporter.suggestion(currentFolder, lane ? lane.title : "")
        open()
    }

    title: "Save as Markdown"
    fileMode: FileDialog.SaveFile
    acceptLabel: "Save"
    nameFilters: ["Markdown (*.md)"]
    onAccepted: TranscriptExporter.save(dialog.lane, dialog.selectedFile, dialog.currentFolder, dialog.typedName)
}
