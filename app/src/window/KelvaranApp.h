#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

// The application's entry object: checks the core library, then shows the main window.
class KelvaranApp : public QObject {
    Q_OBJECT
public:
    explicit KelvaranApp(QObject* parent = nullptr);

    // False when the main window could not be loaded.
    bool start();

    QQuickWindow* mainWindow() const;
    QQmlApplicationEngine& engine() { return engine_; }

private:
    QQmlApplicationEngine engine_;
};
