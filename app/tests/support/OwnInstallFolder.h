#pragma once

#include <QDir>
#include <QFile>

#include "updates/InstallManifest.h"

// Makes the folder an installed application of its own (as the install leaves it: its files
// listed), so the updater takes it for the application's tree; returns the folder.
inline QString ownInstallFolder(const QString& folder) {
    QDir().mkpath(folder);
    return InstallManifest::write(QFile::encodeName(folder).toStdString()) ? QString() : folder;
}
