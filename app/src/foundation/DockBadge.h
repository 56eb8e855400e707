#pragma once

#include <QObject>

// The application's badge: the number of decisions waiting for the user, announced to
// the desktop's launchers (the com.canonical.Unity.LauncherEntry "Update" signal on the
// session bus) and shown in the main window's title. Main thread only.
class DockBadge : public QObject {
    Q_OBJECT
public:
    static constexpr const char* applicationURI = "application://ormiva.desktop";
    static constexpr const char* objectPath = "/app/ormiva/badge";

    static DockBadge& shared();

    int count() const { return count_; }
    // Announces a new count (0 hides the badge); the same count again announces nothing.
    void setCount(int count);

    // The window title with the count: "Ormiva", or "Ormiva (3)" while decisions wait.
    static QString windowTitle(int count);

signals:
    void countChanged();

private:
    using QObject::QObject;
    int count_ = 0;
};
