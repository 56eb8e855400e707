/*
 * Subscribes to the shared command bus on construction and keeps a copy of each toast payload
 * posted there, ignoring other commands and payloads that do not convert.
 */
#pragma once

#include <QList>
#include <QObject>

#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"

// The toasts posted on the command bus while it lives, in order.
struct RaisedToasts {
    // Receiver of the connection: its destruction ends the subscription, so the captured `this` is
    // not used afterwards.
    QObject context;
    QList<ToastCenter::Toast> raised;

    RaisedToasts() {
        QObject::connect(&CommandBus::shared(), &CommandBus::posted, &context,
                         [this](const QString& name, const QVariant& object) {
                             if (name == QLatin1String(CommandBus::toast) && object.canConvert<ToastCenter::Toast>())
                                 raised.append(object.value<ToastCenter::Toast>());
                         });
    }
};
