#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the stepper's buttons do to its value, and how it shows the value by default.
class StepperRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A step that would pass a bound lands on it.
    Q_INVOKABLE static double decreased(double value, double lower, double step);
    Q_INVOKABLE static double increased(double value, double upper, double step);
    Q_INVOKABLE static bool canDecrease(double value, double lower) { return value > lower; }
    Q_INVOKABLE static bool canIncrease(double value, double upper) { return value < upper; }
    // Truncated toward zero, plain digits; beyond the 64-bit range the nearest end
    // of it, and nothing for a value that is not a number.
    Q_INVOKABLE static QString defaultFormat(double value);
};
