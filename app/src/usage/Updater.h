#pragma once

#include <QObject>

// The application's software updater: observable update state over a backend
// that stays disabled until the build names a feed. The stored preferences create
// it once; the application entry starts it when the main window is first shown.
class Updater : public QObject {
    Q_OBJECT
public:
    explicit Updater(QObject* parent);
    void start();
};
