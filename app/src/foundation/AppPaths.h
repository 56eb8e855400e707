#pragma once

#include <QStringList>
#include <QVariantMap>
#include <optional>

// Where the data lives and what the command line asked for, each decided once per
// process on first use. The first read of dataDir() also moves the legacy data
// folder and carries over the legacy user defaults.
namespace AppPaths {

inline constexpr const char* dataDirOption = "--data-dir";
inline constexpr const char* workspaceOption = "--workspace";
inline constexpr const char* folderName = "Ormiva";
inline constexpr const char* legacyFolderName = "Kelvaran";
inline constexpr const char* defaultsMigratedKey = "qv.ormivaDefaultsMigrated";
inline constexpr const char* migrationFailurePrefix = "Could not migrate Ormiva data: ";

// The resolved data directory. A failed move of the legacy folder stops the
// application with "Could not migrate Ormiva data: " and the error.
QString dataDir();
// The folders given with "--workspace", in command-line order.
QStringList launchWorkspaces();

// The folder that holds the data folder: $XDG_DATA_HOME, else ~/.local/share.
QString supportDir();

struct Resolution {
    QString path;
    QString error;  // non-empty when moving the legacy folder failed
};

// The resolution rule alone, for any argument list (executable first) and base folder.
Resolution resolveDataDir(const QStringList& arguments, const QString& support);
// Everything the first read of dataDir() does: resolution, then the defaults
// migration unless any argument is "--data-dir".
Resolution resolveAtLaunch(const QStringList& arguments, const QString& support);
QStringList workspacesIn(const QStringList& arguments);

// The new content of the application's domain, or none when it already has entries.
std::optional<QVariantMap> defaultsToMigrate(const QVariantMap& current, const QVariantMap& legacy);

// Makes the data directory exist and be owner-only (0700), also when it was already
// there; false when it could not be created.
bool ensureExists(const QString& dataDir);
// The same; when the folder could not be created, why, as the system says it ("Permission denied").
std::optional<QString> creationFailure(const QString& dataDir);
// The same, for a start: the sentence it ends with when the folder could not be created,
// "Ormiva cannot create its data folder ~/.local/share/Ormiva: Permission denied".
std::optional<QString> startFailure(const QString& dataDir);

}  // namespace AppPaths
