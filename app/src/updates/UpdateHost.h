#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Where an update lands and how the running application hands over to the installer.
struct UpdateHost {
    // The installed tree (the folder above the running program's folder), replaced as a whole, and
    // only while it is the application's own folder (`InstallManifest`).
    QString installRoot;
    // The program started again after the swap, by its path inside the tree, and its arguments.
    QString relaunchPath;
    QStringList relaunchArguments;
    // The installer program, which must not come from the update itself.
    QString installer;
    // Where the installer leaves its outcome, which the next run reports.
    QString resultFile;
    // The process the installer waits for, and how to ask it to quit the normal way.
    qint64 processId = 0;
    std::function<void()> quit;

    // The tree of the program at this path (which lies in the tree's bin/), with the result kept
    // in the data directory; nothing of a running process yet.
    static UpdateHost installedAt(const QString& program, const QString& dataDir);
    // The running application's own.
    static UpdateHost running(const QString& dataDir);
};
