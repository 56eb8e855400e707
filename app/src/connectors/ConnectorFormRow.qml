import QtQuick
import Ormiva

// One header or environment row of the add form: its name, its masked value and "Remove".
Row {
    id: row

    required property string rowId
    required property string name
    required property string value
    required property var rows
    property string nameLabel
    property string valueLabel

    spacing: 8

    ConnectorField {
        objectName: "rowName"
        width: (row.width - removeButton.width - 2 * row.spacing) * 0.4
        label: row.nameLabel
        text: row.name
        onEdited: text => row.rows.setName(row.rowId, text)
    }
    ConnectorField {
        objectName: "rowValue"
        width: (row.width - removeButton.width - 2 * row.spacing) * 0.6
        label: row.valueLabel
        masked: true
        text: row.value
        onEdited: text => row.rows.setValue(row.rowId, text)
    }
    QVButtonStyle {
        id: removeButton
        objectName: "rowRemove"
        anchors.verticalCenter: parent.verticalCenter
        kind: "secondary"
        small: true
        text: "Remove"
        onClicked: row.rows.remove(row.rowId)
    }
}
