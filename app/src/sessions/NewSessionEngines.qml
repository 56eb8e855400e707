import QtQuick
import Ormiva

// The New-session form's engine chips, one per engine, each explaining itself when disabled.
Column {
    id: engines

    required property NewSessionSheetModel sheet

    spacing: 4

    NewSessionSectionTitle { text: "Engines" }
    ChipRows {
        objectName: "engineChips"
        width: parent.width
        count: engines.sheet.engineChips.length
        chip: Item {
            id: chipCell
            required property int index
            readonly property var engine: engines.sheet.engineChips[index]
            objectName: "engineCell:" + engine.binary
            implicitWidth: engineChip.implicitWidth
            implicitHeight: engineChip.implicitHeight
            Chip {
                id: engineChip
                objectName: "engine:" + chipCell.engine.binary
                anchors.fill: parent
                title: chipCell.engine.title
                systemImage: chipCell.engine.symbol
                selected: chipCell.engine.selected
                enabled: chipCell.engine.enabled
                opacity: chipCell.engine.dimmed ? 0.4 : 1
                onClicked: engines.sheet.toggleEngine(chipCell.engine.binary)
            }
            // Over the chip, so a disabled chip still explains itself.
            OptionalHelp { text: chipCell.engine.help }
        }
    }
}
