import QtQuick
import Ormiva

// The New-session form's working directory: the shared checkout or a worktree per session.
Column {
    id: folder

    required property NewSessionSheetModel sheet

    spacing: 4

    NewSessionSectionTitle { text: "Working directory" }
    Row {
        width: parent.width
        spacing: 8
        IsoOption {
            objectName: "sharedCheckout"
            width: (parent.width - 8) / 2
            title: "Shared checkout"
            detail: "Current branch; edits can overlap"
            selected: !folder.sheet.useWorktree || !folder.sheet.hasGitRoot
            onClicked: folder.sheet.chooseWorktree(false)
        }
        Item {
            width: (parent.width - 8) / 2
            height: ownWorktree.implicitHeight
            IsoOption {
                id: ownWorktree
                objectName: "ownWorktree"
                anchors.fill: parent
                title: "Own worktree per session"
                detail: folder.sheet.hasGitRoot ? "Separate branch for each session" : "Not a git repository"
                selected: folder.sheet.useWorktree && folder.sheet.hasGitRoot
                enabled: folder.sheet.hasGitRoot
                opacity: folder.sheet.hasGitRoot ? 1 : 0.4
                onClicked: folder.sheet.chooseWorktree(true)
            }
            // Over the card, so the disabled card still explains itself.
            OptionalHelp {
                objectName: "ownWorktreeHelp"
                text: folder.sheet.hasGitRoot ? "Each session gets its own branch under .qv/worktrees"
                                              : "Not a git repository"
            }
        }
    }
}
