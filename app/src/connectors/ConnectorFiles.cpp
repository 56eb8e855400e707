/*
 * Saves a file through QSaveFile and moves a file aside under a name stamped with the UTC time.
 */
#include "connectors/ConnectorFiles.h"

#include "foundation/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ConnectorFiles {

bool write(const QString& path, const QByteArray& bytes) {
    if (!AppPaths::ensureExists(QFileInfo(path).path())) return false;
    QSaveFile file(path);
    // The permissions are narrowed before the first byte is written, so the content is at no
    // moment readable by others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // A short write skips commit(), and QSaveFile then discards its temporary file.
    return file.write(bytes) == bytes.size() && file.commit();
}

bool keepAside(const QString& path) {
    const QFileInfo info(path);
    const QString aside = info.dir().filePath(
        info.completeBaseName() + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QStringLiteral(".json"));
    return QFile::rename(path, aside);
}

}  // namespace ConnectorFiles
