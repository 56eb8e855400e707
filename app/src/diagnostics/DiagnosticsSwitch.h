#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Crash reporting as the views see it, as the singleton "Diagnostics".
class DiagnosticsSwitch : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Diagnostics)
    QML_SINGLETON
public:
    static DiagnosticsSwitch* create(QQmlEngine*, QJSEngine*);

    // Starts or stops reporting to match the preference and the build.
    Q_INVOKABLE void start();
    // The build's endpoint, or undefined.
    Q_INVOKABLE QVariant configuredDSN() const;

private:
    DiagnosticsSwitch() = default;
};
