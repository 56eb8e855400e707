import QtQuick
import QtQuick.Dialogs
import Ormiva

// The folder panel of "Add Workspace": the chosen folder opens as a workspace.
FolderDialog {
    id: chooser
    required property MainWindowState windowState

    objectName: "workspaceChooser"
    acceptLabel: "Add Workspace"
    onAccepted: windowState.addWorkspace(selectedFolder)

    // A folder typed after Ctrl+L opens with one click.
    FolderPanelLocation { panel: chooser }
}
