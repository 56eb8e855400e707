#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

class AppSettings;
class CoreClient;
class DesktopAppearance;
class QV;
class Theme;
class ToastCenter;

// The application's entry object: checks the core library, resolves the data
// directory, creates the shared stores (the core client first) and design tokens, then
// shows the main window.
class KelvaranApp : public QObject {
    Q_OBJECT
public:
    explicit KelvaranApp(QObject* parent = nullptr);

    // False when the main window could not be loaded.
    bool start();

    QQuickWindow* mainWindow() const;
    QQmlApplicationEngine& engine() { return engine_; }
    CoreClient* coreClient() const { return coreClient_; }
    AppSettings* settings() const { return settings_; }
    DesktopAppearance* desktop() const { return desktop_; }
    ToastCenter* toasts() const { return toasts_; }

private:
    // Shows every error the core client publishes as one "Engine error" toast, then clears it.
    void showCoreErrors();

    CoreClient* coreClient_ = nullptr;
    AppSettings* settings_ = nullptr;
    DesktopAppearance* desktop_ = nullptr;
    Theme* theme_ = nullptr;
    QV* tokens_ = nullptr;
    ToastCenter* toasts_ = nullptr;
    QQmlApplicationEngine engine_;
};
