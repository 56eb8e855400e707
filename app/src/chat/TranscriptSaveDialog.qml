import QtQuick
import QtQuick.Dialogs
import Ormiva

// The save panel of "Save as Markdown…": suggests the chat's file name, and writes the
// Markdown only once the user chose a place. Cancelling does nothing.
FileDialog {
    id: dialog

    property Lane lane

    fileMode: FileDialog.SaveFile
    defaultSuffix: "md"
    nameFilters: ["Markdown (*.md)"]
    selectedFile: lane ? TranscriptExporter.fileName(lane.title) : ""
    onAccepted: TranscriptExporter.save(dialog.lane, dialog.selectedFile)
}
