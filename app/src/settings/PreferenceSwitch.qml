import QtQuick
import Ormiva

// A switch bound both ways to one Bool preference of AppSettings, named by `preference`; it
// follows the stored value, also when something else changes it. Name it for accessibility.
QVToggle {
    id: control

    property string preference

    objectName: "switch-" + preference
    isOn: AppSettings[preference]
    onClicked: {
        AppSettings[preference] = isOn
        isOn = Qt.binding(() => AppSettings[control.preference])
    }
}
