#include "foundation/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/QVTrace.h"
#include "foundation/UserDefaults.h"

namespace AppPaths {
namespace {

QString expandTilde(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        return path;
    }
    return QString::fromLocal8Bit(found->pw_dir) + rest;
}

// Existence as the file manager sees it: a symbolic link counts only when its target exists.
bool exists(const QString& path) { return QFileInfo::exists(path); }

void migrateDefaults() {
    const QString app = QLatin1String(UserDefaults::appDomain);
    // A domain file that exists but cannot be read is kept as it is.
    const std::optional<QVariantMap> current = UserDefaults::read(app);
    if (!current) return;
    const auto legacy = UserDefaults::read(QLatin1String(UserDefaults::legacyDomain));
    const auto migrated = defaultsToMigrate(*current, legacy.value_or(QVariantMap()));
    if (!migrated) return;
    UserDefaults::replace(app, *migrated);
    QVTrace::event("migrate.defaults");
}

const QStringList& processArguments() {
    static const QStringList arguments = QCoreApplication::arguments();
    return arguments;
}

}  // namespace

QString supportDir() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

Resolution resolveDataDir(const QStringList& arguments, const QString& support) {
    const qsizetype option = arguments.indexOf(QLatin1String(dataDirOption));
    if (option >= 0 && option + 1 < arguments.size()) {
        return {QDir::cleanPath(QDir::current().absoluteFilePath(expandTilde(arguments[option + 1]))), {}};
    }
    const QString target = support + QLatin1Char('/') + QLatin1String(folderName);
    const QString legacy = support + QLatin1Char('/') + QLatin1String(legacyFolderName);
    if (exists(target) || !exists(legacy)) return {target, {}};
    if (::rename(QFile::encodeName(legacy).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return {target, QStringLiteral("could not move %1 to %2: %3").arg(legacy, target, reason)};
    }
    QVTrace::event("migrate.dataDir");
    return {target, {}};
}

Resolution resolveAtLaunch(const QStringList& arguments, const QString& support) {
    Resolution resolution = resolveDataDir(arguments, support);
    if (resolution.error.isEmpty() && !arguments.contains(QLatin1String(dataDirOption))) migrateDefaults();
    return resolution;
}

QStringList workspacesIn(const QStringList& arguments) {
    QStringList folders;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String(workspaceOption)) folders.append(arguments[i + 1]);
    }
    return folders;
}

std::optional<QVariantMap> defaultsToMigrate(const QVariantMap& current, const QVariantMap& legacy) {
    if (!current.isEmpty()) return std::nullopt;
    QVariantMap migrated = legacy;
    migrated.insert(QLatin1String(defaultsMigratedKey), true);
    return migrated;
}

QString dataDir() {
    static const QString resolved = [] {
        const Resolution resolution = resolveAtLaunch(processArguments(), supportDir());
        if (!resolution.error.isEmpty()) {
            const QByteArray message =
                (QLatin1String(migrationFailurePrefix) + resolution.error + QLatin1Char('\n')).toLocal8Bit();
            std::fputs(message.constData(), stderr);
            std::exit(EXIT_FAILURE);
        }
        return resolution.path;
    }();
    return resolved;
}

QStringList launchWorkspaces() {
    static const QStringList workspaces = workspacesIn(processArguments());
    return workspaces;
}

bool ensureExists(const QString& dataDir) {
    const QFileInfo info(dataDir);
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    if (!info.isDir()) {
        if (!QDir().mkpath(info.absolutePath())) return false;
        if (::mkdir(path.constData(), 0700) != 0 && !QFileInfo(dataDir).isDir()) return false;
    }
    // A folder that was already there (an earlier run, the moved legacy folder) may be
    // open to others; the transcripts inside are not.
    struct stat status{};
    if (::stat(path.constData(), &status) == 0 && (status.st_mode & 077) != 0) ::chmod(path.constData(), 0700);
    return true;
}

}  // namespace AppPaths
