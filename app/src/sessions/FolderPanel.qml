import QtQuick
import QtQuick.Dialogs
import Ormiva

// The onboarding's folder panel: one folder, opened with "Open Folder". Anything with
// open(), accepted() and selectedFolder can stand in for it.
FolderDialog {
    id: folderPanel
    title: "Choose the project your agents should work in"
    acceptLabel: "Open Folder"

    // A folder typed after Ctrl+L opens with one click.
    FolderPanelLocation { panel: folderPanel }
}
