#pragma once

#include <QFileInfo>
#include <QString>

// True when every folder from the root down to path lets other users through: a test that hands
// work to another user needs that of the folders it puts the user's files in.
inline bool openToOtherUsers(const QString& path) {
    for (QString folder = QFileInfo(path).absoluteFilePath();; folder = QFileInfo(folder).path()) {
        const QFileInfo entry(folder);
        if (!entry.permissions().testFlag(QFileDevice::ExeOther)) return false;
        if (entry.isRoot()) return true;
    }
}
