import QtQuick
import QtQuick.Dialogs
import Ormiva

// The composer's open panels: the platform's panels pick either files or a folder, so the
// attach menu offers both, each opening in the folder it is given.
Item {
    id: pickers

    required property ComposerPanel panel

    function openIn(folder) {
        attachmentPicker.currentFolder = folder
        folderPicker.currentFolder = folder
    }
    function pickFiles() { attachmentPicker.open() }
    function pickFolder() { folderPicker.open() }

    FileDialog {
        id: attachmentPicker
        objectName: "attachmentPicker"
        title: "Attach files"
        fileMode: FileDialog.OpenFiles
        onAccepted: pickers.panel.attach(selectedFiles)
    }
    FolderDialog {
        id: folderPicker
        objectName: "folderPicker"
        title: "Attach a folder"
        onAccepted: pickers.panel.attach([selectedFolder])
    }
    OpenPanelFolder {
        dialog: attachmentPicker
    }
    OpenPanelFolder {
        dialog: folderPicker
    }
    // A folder typed after Ctrl+L attaches with one click.
    FolderPanelLocation {
        panel: folderPicker
    }
}
