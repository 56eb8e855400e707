/*
 * Works out from a program's path where its install tree, installer and result file lie, and adds
 * the arguments, process id and quit request of the running application.
 */
#include "updates/UpdateHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

// For /opt/x/bin/app the tree is /opt/x, the relaunch path is bin/app, and the installer is looked
// for under /opt/x/bin/libexec.
UpdateHost UpdateHost::installedAt(const QString& program, const QString& dataDir) {
    const QDir programFolder = QFileInfo(program).absoluteDir();
    QDir root = programFolder;
    root.cdUp();
    UpdateHost host;
    host.installRoot = root.absolutePath();
    host.relaunchPath = root.relativeFilePath(program);
    host.installer = programFolder.filePath(QStringLiteral("libexec/ormiva/ormiva-update-install"));
    host.resultFile = QDir(dataDir).filePath(QStringLiteral("update-result"));
    return host;
}

UpdateHost UpdateHost::running(const QString& dataDir) {
    UpdateHost host = installedAt(QCoreApplication::applicationFilePath(), dataDir);
    // The first argument is the program itself, which `relaunchPath` already names.
    host.relaunchArguments = QCoreApplication::arguments().mid(1);
    host.processId = QCoreApplication::applicationPid();
    // Queued, so the quit never runs inside the click that asked for it; the stores flush on the way out.
    host.quit = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    return host;
}
