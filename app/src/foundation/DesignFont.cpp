/*
 * Scales a design size by 72 over the primary screen's logical DPI: at 96 DPI, 16 becomes 12
 * points.
 */
#include "foundation/DesignFont.h"

#include <QGuiApplication>
#include <QScreen>

QFont designFont(QFont base, qreal points, QFont::Weight weight) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    base.setPointSizeF(points * 72.0 / dpi);
    base.setWeight(weight);
    return base;
}
