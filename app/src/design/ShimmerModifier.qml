import QtQuick
import Ormiva

// A light band sweeping across a text's glyphs (labels of running thoughts and tool
// calls): the text is drawn in `base`, and while active a band 72 points wide, clear
// to white at 0.9 to clear, travels from before the leading edge to past the trailing
// one in 2.2 seconds, again and again. Only the glyphs light up: the band is made of
// thin strips, each a copy of the text in white at the band's opacity there. With
// reduced motion the band is not drawn; inactive, only the base colour remains.
Item {
    id: shimmer

    required property Text target
    property bool active: true
    property color base: Theme.textMuted
    // -1 puts the band wholly before the text, 1 wholly past it.
    property real phase: -1

    readonly property real bandWidth: 72
    readonly property int strips: 18

    parent: target
    anchors.fill: parent
    clip: true

    Binding {
        target: shimmer.target
        property: "color"
        value: shimmer.base
    }

    Item {
        id: band
        objectName: "shimmerBand"
        x: shimmer.phase * (shimmer.width + shimmer.bandWidth) - shimmer.bandWidth / 2
        width: shimmer.bandWidth
        height: shimmer.height
        visible: shimmer.active && !QV.Motion.reduced && shimmer.target.text.length > 0

        Repeater {
            model: band.visible ? shimmer.strips : 0
            delegate: Item {
                required property int index
                readonly property real stripWidth: shimmer.bandWidth / shimmer.strips
                // The gradient's three stops: clear at both edges, 0.9 in the middle.
                readonly property real centre: (index + 0.5) * stripWidth
                x: index * stripWidth
                width: stripWidth
                height: band.height
                clip: true
                opacity: 0.9 * (1 - Math.abs(centre - shimmer.bandWidth / 2) / (shimmer.bandWidth / 2))

                Text {
                    x: -(band.x + parent.x)
                    width: shimmer.target.width
                    height: shimmer.target.height
                    text: shimmer.target.text
                    textFormat: shimmer.target.textFormat
                    font: shimmer.target.font
                    elide: shimmer.target.elide
                    wrapMode: shimmer.target.wrapMode
                    maximumLineCount: shimmer.target.maximumLineCount
                    horizontalAlignment: shimmer.target.horizontalAlignment
                    verticalAlignment: shimmer.target.verticalAlignment
                    topPadding: shimmer.target.topPadding
                    leftPadding: shimmer.target.leftPadding
                    color: "white"
                }
            }
        }
    }

    NumberAnimation on phase {
        from: -1
        to: 1
        duration: 2200
        easing.type: Easing.OutQuad
        loops: Animation.Infinite
        running: band.visible && shimmer.target.visible
        onStopped: shimmer.phase = -1
    }
}
