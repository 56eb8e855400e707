/*
 * Replaces files through QSaveFile, which leaves the target as it was until the commit, and makes
 * time-stamped names beside a path.
 */
#include "agents/WholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

std::optional<QString> WholeFile::write(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) return QStringLiteral("Could not create the folder %1").arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // A short write returns before the commit, and the QSaveFile then drops its temporary file, so
    // the old content stays.
    if (file.write(bytes) != bytes.size() || !file.commit()) return file.errorString();
    return std::nullopt;
}

QString WholeFile::asideName(const QString& path) { return besideName(path, QStringLiteral("unreadable")); }

QString WholeFile::besideName(const QString& path, const QString& label) {
    return path + QLatin1Char('.') + label + QLatin1Char('-') +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}
