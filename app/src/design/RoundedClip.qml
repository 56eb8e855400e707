import QtQuick

// Rounded clipping, the one way every rounded surface clips its content. Qt 6.4
// clips to rectangles only, and a masking layer effect over terminal or web content
// would re-render that content into a texture every frame. So the content is clipped
// to the inner rectangle whose corners lie on the rounded outline (inset
// radius × (1 − 1/√2) on every side, 3 points for radius 10): nothing drawn inside
// it can cross the rounded corners. Content keeps the full surface's coordinates.
Item {
    id: clipper

    property real radius: 0
    default property alias content: inner.data

    readonly property real inset: Math.ceil(radius * (1 - Math.SQRT1_2))

    Item {
        anchors.fill: parent
        anchors.margins: clipper.inset
        clip: true

        Item {
            id: inner
            x: -clipper.inset
            y: -clipper.inset
            width: clipper.width
            height: clipper.height
        }
    }
}
