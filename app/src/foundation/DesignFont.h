#pragma once

#include <QFont>

// Sizes in the design are points of a 72-per-inch canvas, that is logical pixels;
// the font is sized so that it renders at that many pixels on this screen.
QFont designFont(QFont base, qreal points, QFont::Weight weight);
