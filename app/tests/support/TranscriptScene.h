#pragma once

// A chat's transcript in an offscreen window, read and driven as a user would: rows found
// by their id, clicks at their centre.

#include <QWheelEvent>

#include "support/QmlScene.h"

class TranscriptScene : public QmlScene {
public:
    QQuickItem* transcript() const { return find(QStringLiteral("transcript")); }
    QQuickItem* list() const { return find(QStringLiteral("transcriptList")); }
    QObject* follower() const { return transcript()->property("follower").value<QObject*>(); }
    bool follows() const { return follower()->property("followsLatest").toBool(); }
    bool atEnd() const { return list()->property("atYEnd").toBool(); }

    // The view of one display row, while the list holds one.
    QQuickItem* row(const QString& rowId) const { return find(QStringLiteral("row:") + rowId); }
    // A named item inside a row's view.
    QQuickItem* inRow(const QString& rowId, const QString& name) const {
        QQuickItem* view = row(rowId);
        return view ? findItems(view, name).value(0) : nullptr;
    }
    // The first visible item of that name inside a row's view.
    QQuickItem* shownIn(const QString& rowId, const QString& name) const {
        QQuickItem* view = row(rowId);
        for (QQuickItem* item : view ? findItems(view, name) : QList<QQuickItem*>())
            if (item->isVisible()) return item;
        return nullptr;
    }
    bool shownInRow(const QString& rowId, const QString& name) const { return shownIn(rowId, name) != nullptr; }

    void click(QQuickItem* item) const { QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre(item)); }

    // Turns the mouse wheel over an item by whole notches: positive up, toward earlier rows.
    void wheel(QQuickItem* over, int notches) const {
        const QPointF at = centre(over);
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // A list measures the wheel's speed since its last pointer event and ignores a wheel that
        // comes no later than that; this clock runs far ahead of the test's mouse clicks.
        static ulong clock = 1ul << 40;
        clock += 100;
        event.setTimestamp(clock);
        QCoreApplication::sendEvent(window.get(), &event);
    }
};
