/*
 * Unpacks a tar archive member by member through libarchive, from a reader on the file to a writer
 * on the disk. Each member's name, kind and link target are checked before anything is created for
 * it, then its paths are rewritten to lie under the staging folder. The first failure ends the
 * work and leaves what was already written for the caller to remove. FeedUpdater calls it on a
 * worker thread, so the progress callback runs there too.
 */
#include "updates/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>

namespace UpdateArchive {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

QString problem(archive* handle) {
    const char* text = archive_error_string(handle);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

// Whether a relative link at `member` points inside the staging folder.
bool linkStaysInside(const QString& member, const QString& target) {
    if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return false;
    const QString folder = QFileInfo(member).path();
    const QString joined =
        QDir::cleanPath((folder == QLatin1String(".") ? QString() : folder + QLatin1Char('/')) + target);
    return joined != QLatin1String("..") && !joined.startsWith(QLatin1String("../")) &&
           !joined.startsWith(QLatin1Char('/'));
}

// Makes the folders above a member that the archive has not made yet, with the given mode: left
// to the archive library they would take the umask's.
bool makeFoldersAbove(const QString& root, const QString& name, mode_t mode) {
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = root;
    // Stops before the last part, which is the member itself: "share/icons/a.png" makes share/ and
    // share/icons/.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += parts[i] + QLatin1Char('/');
        const QByteArray path = QFile::encodeName(folder);
        struct stat existing{};
        if (::lstat(path.constData(), &existing) == 0) continue;
        // The chmod is needed because mkdir subtracts the umask: 0775 under a umask of 022 would
        // come out as 0755.
        if (::mkdir(path.constData(), mode) != 0 || ::chmod(path.constData(), mode) != 0) return false;
    }
    return true;
}

}  // namespace

// Refuses ".." as a whole part wherever it stands, so "a/../b" fails although it would stay
// inside, while "a..b" passes.
bool safeName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return false;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return false;
    return std::none_of(parts.begin(), parts.end(), [](const QString& part) { return part == QLatin1String(".."); });
}

std::optional<QString> unpack(const QString& archivePath, const QString& destination, const Progress& progress) {
    Reader reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_none(reader.get());
    archive_read_support_format_tar(reader.get());
    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 1 << 16) != ARCHIVE_OK)
        return QStringLiteral("The update archive could not be opened: ") + problem(reader.get());
    // At least 1, so that the progress fraction never divides by zero.
    const double size = std::max<qint64>(QFileInfo(archivePath).size(), 1);

    Writer writer(archive_write_disk_new(), &archive_write_free);
    // Member paths are made absolute below, so the flag that refuses absolute paths cannot be
    // among these; safeName refuses them beforehand, on the name as the archive gives it.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QString root = QDir(destination).absolutePath() + QLatin1Char('/');
    struct stat destinationInfo{};
    if (::stat(QFile::encodeName(root).constData(), &destinationInfo) != 0)
        return QStringLiteral("The update could not be unpacked: the staging folder is missing");
    // The caller gives the staging folder its mode before unpacking, and it is passed on from here
    // to folders the archive does not name.
    const mode_t folderMode = destinationInfo.st_mode & 0777;
    archive_entry* entry = nullptr;
    int members = 0;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // libarchive's codes fall with severity, so anything below ARCHIVE_WARN is a failure,
        // while a mere warning lets the work go on.
        if (status < ARCHIVE_WARN) return QStringLiteral("The update archive is damaged: ") + problem(reader.get());
        // Falls back to the raw name when it cannot be had as UTF-8. A member without a name gives
        // an empty string, which safeName refuses.
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                  : archive_entry_pathname(entry));
        if (!safeName(name)) return QStringLiteral("The update archive holds a member outside its folder: ") + name;
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return QStringLiteral("The update archive holds a member of a refused kind: ") + name;
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(name, QString::fromUtf8(target)))
                return QStringLiteral("The update archive holds a link leaving its folder: ") + name;
        }
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QString target = QString::fromUtf8(hardlink);
            if (!safeName(target)) return QStringLiteral("The update archive holds a link leaving its folder: ") + name;
            // A hard link names its target from the top of the archive, not from the link's
            // folder. It needs the staging folder in front, or it would be looked up in the
            // process's working directory.
            archive_entry_copy_hardlink(entry, QFile::encodeName(root + target).constData());
        }
        // Has to precede the header's writing, which applies the mode: 04755 is reduced to 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (!makeFoldersAbove(root, name, folderMode))
            return QStringLiteral("The update could not be unpacked: a folder for %1 could not be made").arg(name);
        archive_entry_copy_pathname(entry, QFile::encodeName(root + name).constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return QStringLiteral("The update could not be unpacked: ") + problem(writer.get());
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        // Folders and links carry no data and leave at the first read. Each block brings its own
        // offset, so gaps in a sparse file keep their place.
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &length, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read < ARCHIVE_WARN) return QStringLiteral("The update archive is damaged: ") + problem(reader.get());
            if (archive_write_data_block(writer.get(), block, length, offset) < ARCHIVE_WARN)
                return QStringLiteral("The update could not be unpacked: ") + problem(writer.get());
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return QStringLiteral("The update could not be unpacked: ") + problem(writer.get());
        ++members;
        // The -1 asks for bytes taken from the file itself, before decompression, to match `size`:
        // 3 MB read of a 12 MB archive gives 0.25, however large the contents are.
        if (progress) progress(static_cast<double>(archive_filter_bytes(reader.get(), -1)) / size);
    }
    // Closing applies folder modes and times that were put off until their contents were written.
    // It is checked here because the error would go unseen if the writer's deleter did the
    // closing; even a warning counts as failure.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return QStringLiteral("The update could not be unpacked: ") + problem(writer.get());
    if (members == 0) return QStringLiteral("The update archive is empty");
    return std::nullopt;
}

}  // namespace UpdateArchive
