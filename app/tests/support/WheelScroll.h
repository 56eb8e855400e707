#pragma once

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>

// Turns the mouse wheel one notch at `at` (in the window) over a scrolling view, up or down, and
// waits until the view has moved and come to rest. False when it does not move.
inline bool turnWheel(QQuickWindow* window, QQuickItem* scroller, QPointF at, bool up, int patience) {
    const auto resting = [&] { return !scroller->property("moving").toBool(); };
    const qreal before = scroller->property("contentY").toReal();
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A view measures the wheel's speed since its last event; this clock stays ahead of it.
    static ulong clock = 1ul << 40;
    clock += 100;
    wheel.setTimestamp(clock);
    QCoreApplication::sendEvent(window, &wheel);
    return QTest::qWaitFor([&] { return resting() && scroller->property("contentY").toReal() != before; }, patience);
}

// Turns the mouse wheel over a scrolling view a notch at a time until the target lies wholly in
// the part of the view the window shows, as a user scrolls to a control below (or above) the
// fold; after each notch it waits until the view has moved and come to rest. A target outside
// the view needs no scrolling. False when the target never comes into view.
inline bool scrollIntoView(QQuickWindow* window, QQuickItem* scroller, QQuickItem* target, int patience) {
    if (!scroller->isAncestorOf(target)) return true;
    const auto shownPart = [&] {
        return scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()))
            .intersected(QRectF(0, 0, window->width(), window->height()));
    };
    const auto resting = [&] { return !scroller->property("moving").toBool(); };
    for (int notch = 0; notch < 200; ++notch) {
        if (!QTest::qWaitFor(resting, patience)) return false;
        const QRectF shown = shownPart();
        const QRectF place = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        if (place.top() >= shown.top() && place.bottom() <= shown.bottom()) return true;
        if (!turnWheel(window, scroller, shown.center(), place.top() < shown.top(), patience)) return false;
    }
    return false;
}

// Moves a scrolling view about `pixels` towards its end (towards its start when negative) as a
// touchpad does: one gesture of small pixel steps, which the view follows at once once they pass
// its drag threshold, with no glide after the fingers lift, so the view rests where the gesture
// left it as soon as the gesture is delivered. Sideways, towards the right end.
inline void swipe(QQuickWindow* window, QPointF at, qreal pixels, Qt::Orientation orientation = Qt::Vertical) {
    // A view measures the gesture's speed since its last event; this clock stays ahead of it.
    static ulong clock = 1ul << 41;
    const auto send = [&](Qt::ScrollPhase phase, qreal step) {
        const QPoint delta = orientation == Qt::Vertical ? QPoint(0, -qRound(step)) : QPoint(-qRound(step), 0);
        QWheelEvent wheel(at, window->mapToGlobal(at), delta, delta, Qt::NoButton, Qt::NoModifier, phase, false,
                          Qt::MouseEventSynthesizedBySystem);
        wheel.setTimestamp(clock += 16);
        QCoreApplication::sendEvent(window, &wheel);
    };
    send(Qt::ScrollBegin, 0);
    const int steps = std::max(1, qCeil(qAbs(pixels) / 10));
    for (int step = 0; step < steps; ++step) send(Qt::ScrollUpdate, pixels / steps);
    send(Qt::ScrollEnd, 0);
}
