import QtQuick
import Ormiva

// `count` chips, each made by `chip` from its index (the component's required `index`), in
// rows that wrap to the width given.
ChipFlowLayout {
    id: rows

    property int count: 0
    property Component chip

    Repeater {
        model: rows.count
        delegate: rows.chip
    }
}
