#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

#include "test_paths.h"

// True when every folder from the root down to path lets other users through: a test that hands
// work to another user needs that of the folders it puts the user's files in.
inline bool openToOtherUsers(const QString& path) {
    for (QString folder = QFileInfo(path).absoluteFilePath();; folder = QFileInfo(folder).path()) {
        const QFileInfo entry(folder);
        if (!entry.permissions().testFlag(QFileDevice::ExeOther)) return false;
        if (entry.isRoot()) return true;
    }
}

// Copies the application (its executable, or `program` in its place, the core library beside it
// and its helpers) into folder, which other users can open: the build tree may sit under a
// private folder (a clone in a 0700 home or mktemp folder) that another user cannot pass through.
// The copy's executable path; empty when a file could not be copied.
inline QString copyOpenToOtherUsers(const QString& folder,
                                    const QString& program = QString::fromStdString(ORMIVA_EXECUTABLE)) {
    const QFileInfo executable(program);
    const QFileInfo library(QString::fromStdString(KELVARAN_CORE_LIBRARY));
    const QDir target(folder);
    if (!QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ReadOther | QFileDevice::ExeOther))
        return {};
    if (!QFile::copy(executable.filePath(), target.filePath(executable.fileName())) ||
        !QFile::copy(library.filePath(), target.filePath(library.fileName())))
        return {};
    const QDir helpers(executable.dir().filePath(QStringLiteral("libexec")));
    QDirIterator entries(helpers.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString copy = target.filePath(QStringLiteral("libexec/") + helpers.relativeFilePath(entry.filePath()));
        if (entry.isDir() ? !QDir().mkpath(copy) : !QFile::copy(entry.filePath(), copy)) return {};
    }
    QDirIterator folders(target.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext())
        if (::chmod(QFile::encodeName(folders.next()).constData(), 0755) != 0) return {};
    return target.filePath(executable.fileName());
}
