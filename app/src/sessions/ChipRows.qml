import QtQuick

// `count` chips, each made by `chip` from its index (the component's required `index`), in
// rows that wrap to the width given.
Flow {
    id: rows

    property int count: 0
    property Component chip

    spacing: 6

    Repeater {
        model: rows.count
        delegate: rows.chip
    }
}
