import QtQuick
import Ormiva

// The dictation's guidance, progress or failure; after a failure, the words recognised before
// it as a selectable unfinished transcript. Takes no room while there is no hint.
Column {
    id: hint

    property Dictation dictation: null

    width: parent ? parent.width : 0
    spacing: 3
    visible: dictation !== null && dictation.hint.length > 0
    Accessible.name: "Dictation: " + (dictation ? dictation.hint : "")

    Text {
        objectName: "dictationHint"
        width: parent.width
        text: hint.dictation ? hint.dictation.hint : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        font: QV.Font.caption
        color: Theme.textMuted
    }

    TextEdit {
        objectName: "unfinishedTranscript"
        width: parent.width
        visible: hint.dictation !== null && hint.dictation.unfinished.length > 0
        text: visible ? "Unfinished transcript: " + hint.dictation.unfinished : ""
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        font: QV.Font.caption
        color: Theme.textMuted
        selectionColor: Theme.accentSoft
        selectedTextColor: Theme.text
    }
}
