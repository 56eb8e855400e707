import QtQuick
import QtQuick.Dialogs

// The onboarding's folder panel: one folder, opened with "Open Folder". Anything with
// open(), accepted() and selectedFolder can stand in for it.
FolderDialog {
    title: "Choose the project your agents should work in"
    acceptLabel: "Open Folder"
}
