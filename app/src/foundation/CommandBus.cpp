/*
 * Sends each posted name and value on as a signal of one shared object, used by C++ and QML alike.
 */
#include "foundation/CommandBus.h"

#include <QQmlEngine>

CommandBus::CommandBus(QObject* parent) : QObject(parent) {}

CommandBus& CommandBus::shared() {
    static CommandBus bus;
    return bus;
}

CommandBus* CommandBus::create(QQmlEngine*, QJSEngine*) {
    // Keeps the QML engine from deleting the static object.
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void CommandBus::post(const QString& name, const QVariant& object) { emit posted(name, object); }
