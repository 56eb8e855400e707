/*
 * Lists the folders of a tree and drops links that lead out of it. The constructors resolve the
 * root to a canonical path, left empty on failure, and contains compares paths with it; list
 * applies that test to the folder asked for and to the target of each link. enter remembers the
 * folders visited, but list does not consult it, so a recursive walk has to call enter itself
 * before it descends.
 */
#include "chatpane/ConfinedFolder.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

std::optional<QString> realPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved)) return std::nullopt;
    return QFile::decodeName(resolved);
}

ConfinedFolder::Entry::Kind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return ConfinedFolder::Entry::Kind::folder;
    if (S_ISREG(mode)) return ConfinedFolder::Entry::Kind::regularFile;
    return ConfinedFolder::Entry::Kind::other;
}

}  // namespace

ConfinedFolder::ConfinedFolder(const QString& root) {
    if (root.isEmpty()) return;
    if (const std::optional<QString> resolved = realPath(QFile::encodeName(root))) root_ = *resolved;
}

ConfinedFolder::ConfinedFolder(const QString& root, const QString& within) : ConfinedFolder(root) {
    // If `within` cannot be resolved, its temporary tree contains nothing, so the root is cleared
    // in that case too.
    if (!ConfinedFolder(within).contains(root_)) root_.clear();
}

bool ConfinedFolder::contains(const QString& path) const {
    if (root_.isEmpty()) return false;
    if (path == root_) return true;
    // The slash keeps siblings out: with the root /a/b, /a/b/c matches and /a/bc does not. Only
    // text is compared, so the path must already be resolved.
    return path.startsWith(root_.endsWith(QLatin1Char('/')) ? root_ : root_ + QLatin1Char('/'));
}

bool ConfinedFolder::enter(const QString& folder) {
    if (entered_.contains(folder)) return false;
    entered_.insert(folder);
    return true;
}

std::optional<QList<ConfinedFolder::Entry>>
ConfinedFolder::list(const QString& folder, const std::function<bool(const QString&)>& wanted) const {
    if (!contains(folder)) return std::nullopt;
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(encodedFolder.constData()), &::closedir);
    if (!dir) return std::nullopt;

    QList<Entry> entries;
    while (const dirent* found = ::readdir(dir.get())) {
        const QByteArray encodedName(found->d_name);
        if (encodedName == "." || encodedName == "..") continue;
        Entry entry;
        entry.name = QFile::decodeName(encodedName);
        if (wanted && !wanted(entry.name)) continue;
        entry.path = childPath(folder, entry.name);
        const QByteArray encodedPath = QFile::encodeName(entry.path);

        unsigned char type = found->d_type;
        // Some file systems do not report a type here. lstat is used because stat would follow a
        // link and hide that it is one.
        if (type == DT_UNKNOWN) {
            struct stat info{};
            if (::lstat(encodedPath.constData(), &info) != 0) continue;
            type = S_ISLNK(info.st_mode)   ? DT_LNK
                   : S_ISDIR(info.st_mode) ? DT_DIR
                   : S_ISREG(info.st_mode) ? DT_REG
                                           : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            entry.kind = Entry::Kind::folder;
        } else if (type == DT_REG) {
            entry.kind = Entry::Kind::regularFile;
        } else if (type == DT_LNK) {
            if (const std::optional<QString> target = realPath(encodedPath)) {
                struct stat info{};
                if (!contains(*target) || ::stat(QFile::encodeName(*target).constData(), &info) != 0) continue;
                // The entry keeps the link's name but takes the target's path, so a folder reached
                // through several links is one and the same to enter.
                entry.path = *target;
                entry.kind = kindOf(info.st_mode);
            } else {
                // A dangling link: judged by where it points, and never read.
                char pointedAt[PATH_MAX];
                // readlink adds no terminating zero, so the length has to be passed on.
                const ssize_t length = ::readlink(encodedPath.constData(), pointedAt, sizeof pointedAt);
                if (length < 0) continue;
                // A relative target counts from the folder holding the link: in /t/a, ../b becomes
                // /t/b and is kept for the root /t, while ../../x becomes /x and is left out.
                const QString pointed =
                    QDir::cleanPath(QDir(folder).absoluteFilePath(QFile::decodeName(QByteArray(pointedAt, length))));
                if (!contains(pointed)) continue;
                entry.kind = Entry::Kind::other;
            }
        }
        entries.append(std::move(entry));
    }
    return entries;
}
