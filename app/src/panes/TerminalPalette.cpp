/*
 * Builds the dark and light terminal colour lists on first use and returns the same lists from
 * then on.
 */
#include "panes/TerminalPalette.h"

namespace {
QList<QColor> colors(std::initializer_list<QRgb> values) {
    QList<QColor> list;
    // fromRgb() ignores the alpha byte and makes the colour opaque, so the values below can leave
    // it out.
    for (QRgb value : values) list << QColor::fromRgb(value);
    return list;
}
}  // namespace

const QList<QColor>& TerminalPalette::dark() {
    static const QList<QColor> palette =
        colors({0x1B1B20, 0xF0716F, 0x7DCF8A, 0xE6C07B, 0x6EA3FF, 0xC792EA, 0x5FD1D8, 0xC9C9CF, 0x6B6B75, 0xFF8785,
                0x95E0A2, 0xF2D08C, 0x8AB8FF, 0xD6A8F5, 0x7FE0E6, 0xF2F2F4});
    return palette;
}

const QList<QColor>& TerminalPalette::light() {
    static const QList<QColor> palette =
        colors({0x2A2A30, 0xC0392B, 0x2E8B57, 0xA8760B, 0x2563EB, 0x8E44AD, 0x0E8F9A, 0x5F5F66, 0x8A8A92, 0xD94A3D,
                0x3AA06A, 0xBF8A1A, 0x3B82F6, 0xA35BC4, 0x22A7B4, 0x1F1F24});
    return palette;
}
