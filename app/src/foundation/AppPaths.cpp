/*
 * Decides where the application's data lives and prepares that folder. The first call to dataDir()
 * resolves the path from the command line or the default location, renames the legacy folder if
 * needed, and then carries over the legacy defaults; the result is kept for the process. A failed
 * rename travels as text in Resolution::error until dataDir() stops the start with it. Creating
 * the folder is a separate step, done by creationFailure() and its two wrappers.
 */
#include "foundation/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/HomePath.h"
#include "foundation/QVTrace.h"
#include "foundation/StartFailure.h"
#include "foundation/UserDefaults.h"

namespace AppPaths {
namespace {

// "~/x" has its slash at 1, so the user part is empty and the own home is used. "~user/x" has it
// at 5, which gives "user" and "/x". An unknown user leaves the path unchanged.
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

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const QByteArray& path) {
    struct stat status{};
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes the folder at the absolute `path` with `mode`, and its missing parents as mkdir -p does;
// the system's reason when one of them could not be made.
std::optional<QString> makeFolder(const QByteArray& path, mode_t mode) {
    if (isFolder(path)) return std::nullopt;
    // "/a/b" has its last slash at 2 and recurses into "/a", whose slash at 0 ends the recursion.
    // Parents get the usual 0777 less the umask; only the last folder gets `mode`.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0)
        if (const std::optional<QString> failure = makeFolder(path.left(slash), 0777)) return failure;
    if (::mkdir(path.constData(), mode) == 0) return std::nullopt;
    // Saved at once, because the stat in isFolder() may overwrite errno.
    const int error = errno;
    // Made meanwhile by another process.
    if (error == EEXIST && isFolder(path)) return std::nullopt;
    // EEXIST here means that something other than a folder has the name, so the reason given is
    // "Not a directory".
    return QString::fromLocal8Bit(std::strerror(error == EEXIST ? ENOTDIR : error));
}

void migrateDefaults() {
    const QString app = QLatin1String(UserDefaults::appDomain);
    // A domain file that exists but cannot be read is kept as it is.
    const std::optional<QVariantMap> current = UserDefaults::read(app);
    if (!current) return;
    // Legacy defaults that can't be read count as empty, and the migration is still marked as
    // done.
    const auto legacy = UserDefaults::read(QLatin1String(UserDefaults::legacyDomain));
    const auto migrated = defaultsToMigrate(*current, legacy.value_or(QVariantMap()));
    if (!migrated) return;
    UserDefaults::replace(app, *migrated);
    QVTrace::event("migrate.defaults");
}

const QStringList& processArguments() {
    // The arguments come from QCoreApplication, so the application object must exist before the
    // first call.
    static const QStringList arguments = QCoreApplication::arguments();
    return arguments;
}

}  // namespace

QString supportDir() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

Resolution resolveDataDir(const QStringList& arguments, const QString& support) {
    const qsizetype option = arguments.indexOf(QLatin1String(dataDirOption));
    // An option given last has no value and is passed over; the default location applies then.
    if (option >= 0 && option + 1 < arguments.size()) {
        return {QDir::cleanPath(QDir::current().absoluteFilePath(expandTilde(arguments[option + 1]))), {}};
    }
    const QString target = support + QLatin1Char('/') + QLatin1String(folderName);
    const QString legacy = support + QLatin1Char('/') + QLatin1String(legacyFolderName);
    // An existing target wins, and a legacy folder beside it stays untouched.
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
    // The bare presence of the option skips the defaults migration, even when it has no value. A
    // failed move skips it as well.
    if (resolution.error.isEmpty() && !arguments.contains(QLatin1String(dataDirOption))) migrateDefaults();
    return resolution;
}

QStringList workspacesIn(const QStringList& arguments) {
    QStringList folders;
    // Stopping one short of the end leaves out a trailing option without a folder. Whatever
    // follows the option is taken as it stands.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String(workspaceOption)) folders.append(arguments[i + 1]);
    }
    return folders;
}

std::optional<QVariantMap> defaultsToMigrate(const QVariantMap& current, const QVariantMap& legacy) {
    if (!current.isEmpty()) return std::nullopt;
    QVariantMap migrated = legacy;
    // The marker makes the result non-empty even without legacy entries, so once it is stored,
    // later starts find entries and migrate nothing.
    migrated.insert(QLatin1String(defaultsMigratedKey), true);
    return migrated;
}

QString dataDir() {
    static const Resolution resolution = resolveAtLaunch(processArguments(), supportDir());
    // Told outside the first read, whose message box would run events that may read it again.
    if (!resolution.error.isEmpty()) StartFailure::stop(QLatin1String(migrationFailurePrefix) + resolution.error);
    return resolution.path;
}

QStringList launchWorkspaces() {
    static const QStringList workspaces = workspacesIn(processArguments());
    return workspaces;
}

bool ensureExists(const QString& dataDir) { return !creationFailure(dataDir); }

std::optional<QString> creationFailure(const QString& dataDir) {
    const QByteArray path = QFile::encodeName(QFileInfo(dataDir).absoluteFilePath());
    if (const std::optional<QString> failure = makeFolder(path, 0700)) return failure;
    // A folder that was already there (an earlier run, the moved legacy folder) may be
    // open to others; the transcripts inside are not.
    struct stat status{};
    // Any group or other permission bit triggers the change: 0755 & 077 is 055, so the folder
    // becomes 0700, while one already at 0700 is left alone.
    if (::stat(path.constData(), &status) == 0 && (status.st_mode & 077) != 0) ::chmod(path.constData(), 0700);
    return std::nullopt;
}

std::optional<QString> startFailure(const QString& dataDir) {
    const std::optional<QString> failure = creationFailure(dataDir);
    if (!failure) return std::nullopt;
    // The path is made absolute first, so a relative argument still names its full location in the
    // message.
    return QStringLiteral("Ormiva cannot create its data folder %1: %2")
        .arg(homeRelativePath(QFileInfo(dataDir).absoluteFilePath()), *failure);
}

}  // namespace AppPaths
