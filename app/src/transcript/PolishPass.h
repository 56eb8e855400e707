#pragma once

// Runs work in its window's next polish pass: after the layouts of that pass and before the
// frame they show is drawn. A list moved there shows its new position in the same frame as
// the change that moved it, not one frame later.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class PolishPass : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    using QQuickItem::QQuickItem;

    // Asks for `polishing` once in the coming pass; asked again while that pass runs (a layout
    // it caused changed something), it comes again in the same pass.
    Q_INVOKABLE void request() { polish(); }

signals:
    void polishing();

protected:
    void updatePolish() override { emit polishing(); }
};
