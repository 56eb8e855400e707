/*
 * Picks the program that shows the desktop's notification settings and starts it detached.
 * launch() takes the desktop string and the PATH lookup as arguments and touches no environment
 * itself; open() supplies the real variable and lookup, then starts what was chosen.
 */
#include "settings/SystemNotificationSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace SystemNotificationSettings {

std::optional<Launch> launch(const QString& desktops, const std::function<QString(const QString&)>& find) {
    const Launch gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}};
    const Launch kde{QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}};
    const QStringList names = desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QList<Launch> candidates;
    if (names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) {
        // One candidate here, so a GNOME session without its settings program yields nullopt and
        // does not fall through to KDE's. "ubuntu:GNOME" lands here too, since one matching name
        // is enough.
        candidates = {gnome};
    } else if (names.contains(QStringLiteral("KDE"), Qt::CaseInsensitive)) {
        candidates = {kde};
    } else {
        candidates = {gnome, kde};
    }
    for (const Launch& candidate : candidates) {
        const QString path = find(candidate.program);
        if (!path.isEmpty()) return Launch{path, candidate.arguments};
    }
    return std::nullopt;
}

bool open() {
    const std::optional<Launch> found = launch(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), [](const QString& program) {
        return QStandardPaths::findExecutable(program);
    });
    return found && QProcess::startDetached(found->program, found->arguments);
}

}  // namespace SystemNotificationSettings
