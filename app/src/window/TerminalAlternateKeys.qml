import QtQuick
import Ormiva

// A focused terminal takes every Ctrl key, as desktop terminals do. The menu's commands whose
// keys it takes stay reachable with Ctrl+Shift and the same key, where that is no other
// command's (Ctrl+Shift+T and Ctrl+Shift+F are New Terminal and New Files Pane).
Item {
    id: keys

    required property MenuCommands commands

    Repeater {
        model: [
            { sequence: "Ctrl+Shift+O", command: "openWorkspace" },
            { sequence: "Ctrl+Shift+N", command: "newLane" },
            { sequence: "Ctrl+Shift+1", command: "modeAgent" },
            { sequence: "Ctrl+Shift+2", command: "modeCode" },
            { sequence: "Ctrl+Shift+3", command: "modeChat" },
            { sequence: "Ctrl+Shift+=", command: "increaseFont" },
            { sequence: "Ctrl+Shift+-", command: "decreaseFont" },
            { sequence: "Ctrl+Shift+]", command: "nextLane" },
            { sequence: "Ctrl+Shift+[", command: "previousLane" },
            { sequence: "Ctrl+Shift+Return", command: "toggleMaximize" },
            { sequence: "Ctrl+Shift+K", command: "commandBar" },
            { sequence: "Ctrl+Shift+,", command: "settings" },
            { sequence: "Ctrl+Shift+Q", command: "quit" }
        ]
        delegate: Item {
            required property var modelData
            Shortcut {
                sequence: modelData.sequence
                onActivated: keys.commands.run(modelData.command)
            }
        }
    }
}
