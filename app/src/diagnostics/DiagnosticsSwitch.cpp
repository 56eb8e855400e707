/*
 * Forwards calls from QML to the Diagnostics functions through one shared object.
 */
#include "diagnostics/DiagnosticsSwitch.h"

#include <QQmlEngine>

#include "diagnostics/Diagnostics.h"

DiagnosticsSwitch* DiagnosticsSwitch::create(QQmlEngine*, QJSEngine*) {
    static DiagnosticsSwitch* const shared = new DiagnosticsSwitch;
    // Otherwise an engine could delete the object while the static pointer still refers to it.
    QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
    return shared;
}

void DiagnosticsSwitch::start() { Diagnostics::start(); }

QVariant DiagnosticsSwitch::configuredDSN() const {
    const std::optional<QString> dsn = Diagnostics::configuredDSN();
    return dsn ? QVariant(*dsn) : QVariant();
}
