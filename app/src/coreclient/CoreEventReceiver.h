#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "boundary/BoundaryEvents.h"

// The main-thread end of the core-event queue (CoreClient in the application): it gets
// each drained batch and the queue's failure messages, for as long as it exists.
class CoreEventReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One drained batch, in arrival order.
    virtual void receiveCoreEvents(const QList<CoreEvent>& events) = 0;
    // A sentence saying what went wrong with queued events.
    virtual void reportCoreEventFailure(const QString& message) = 0;
};
