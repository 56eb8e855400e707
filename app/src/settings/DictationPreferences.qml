import QtQuick
import Ormiva

// The Dictation group's content: the language dictation recognises, chosen among the languages
// this computer can recognise on the device (the system's language first), and why dictation
// cannot run when that is so. The choice is stored at once; the list and the reason are read
// again when shown, when the choice changes and when the application becomes active.
Column {
    id: preferences

    width: parent ? parent.width : 0
    padding: 12
    spacing: 8

    DictationLanguages { id: languages }

    Connections {
        target: AppSettings
        function onPreferencesChanged() { languages.refresh() }
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                languages.refresh()
        }
    }

    Text {
        text: "Language"
        textFormat: Text.PlainText
        font: QV.Font.label
        color: Theme.text
    }

    // Rows of chips; one wider than the row sits alone at its start.
    Flow {
        objectName: "dictationLanguages"
        width: preferences.width - 2 * preferences.padding
        spacing: 8

        Chip {
            objectName: "languageChip-system"
            title: "System (" + languages.systemName + ")"
            selected: AppSettings.dictationLocale === ""
            onClicked: AppSettings.dictationLocale = ""
        }
        Repeater {
            model: languages.locales
            delegate: Chip {
                required property var modelData
                objectName: "languageChip-" + modelData.id
                title: modelData.title
                selected: AppSettings.dictationLocale === modelData.id
                onClicked: AppSettings.dictationLocale = modelData.id
            }
        }
    }

    Text {
        objectName: "noLanguages"
        visible: languages.locales.length === 0
        width: preferences.width - 2 * preferences.padding
        text: "No languages currently report on-device speech support"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.textMuted
    }
    Text {
        width: preferences.width - 2 * preferences.padding
        text: "Speech is recognized on this computer; nothing is uploaded"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.textMuted
    }
    Text {
        objectName: "dictationUnavailable"
        visible: languages.unavailable.length > 0
        width: preferences.width - 2 * preferences.padding
        text: languages.unavailable
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: QV.Font.caption
        color: Theme.textMuted
    }
}
