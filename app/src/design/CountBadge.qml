import QtQuick
import Ormiva

// A number in a capsule: all digits, no grouping, no cap. Digits take equal
// widths, so badges with as many digits are as wide.
Rectangle {
    id: badge

    property double count: 0

    readonly property string digits: Number(count).toFixed(0)
    readonly property real digitWidth: Math.max(...["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"]
                                                 .map(d => metrics.advanceWidth(d)))
    readonly property real textWidth: (count < 0 ? metrics.advanceWidth("-") : 0)
                                      + digitWidth * digits.replace("-", "").length

    implicitWidth: Math.ceil(textWidth) + 8
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Theme.border

    FontMetrics {
        id: metrics
        font: QV.Font.badge
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.digits
        textFormat: Text.PlainText
        font: QV.Font.badge
        color: Theme.textMuted
    }
}
