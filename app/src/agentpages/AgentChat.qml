import QtQuick
import Ormiva

// An agent's open chat on its page: the chat without its own header, and the Changes panel
// beside it while the chat's pane asks for it. Made anew for each chat, so the panel starts
// hidden every time.
SplitPane {
    id: split

    required property ChatPane pane
    required property LaneStore store
    required property CoreClient client

    objectName: "agentChat"
    count: pane.showChanges ? 2 : 1
    firstPreferredLength: pane.showChanges ? Math.max(420, width - 380) : 0

    // No narrower than 420 points; a narrower share is cut at its right edge.
    Item {
        clip: true
        ThreadView {
            objectName: "agentChatThread"
            width: Math.max(420, parent.width)
            height: parent.height
            pane: split.pane
        }
    }

    // Only while open does the panel take a share of the split.
    Repeater {
        model: split.pane.showChanges ? 1 : 0
        delegate: Item {
            clip: true
            ChangesPanel {
                objectName: "agentChatChanges"
                width: Math.min(560, Math.max(300, parent.width))
                height: parent.height
                client: split.client
                lane: split.pane.lane
                store: split.store
            }
        }
    }
}
