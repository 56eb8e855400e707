#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The desktop's own notification settings as a program and its arguments: GNOME's control
// centre under GNOME, KDE's system settings under KDE, else whichever of the two is on PATH.
namespace SystemNotificationSettings {

struct Launch {
    QString program;
    QStringList arguments;
    bool operator==(const Launch&) const = default;
};

// `desktops` is XDG_CURRENT_DESKTOP (a ":"-separated list); `find` gives a program's path on
// PATH, empty when it is not there.
std::optional<Launch> launch(const QString& desktops, const std::function<QString(const QString&)>& find);
// Starts it for this session; false when there is nothing to start or it did not start.
bool open();

}  // namespace SystemNotificationSettings
