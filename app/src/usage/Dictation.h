#pragma once

#include <QObject>

// Speech dictation into one composer's editor.
class Dictation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True while dictation asks for permission, listens or transcribes.
    virtual bool busy() const = 0;

signals:
    void busyChanged();
};
