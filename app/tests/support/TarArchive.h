/*
 * Streams a list of members through libarchive into one file on disk. A Member describes an entry
 * and write turns each into a header plus optional data, in list order, so a hard link can follow
 * the member it names. The first failure stops the loop, yet the archive is still closed and
 * freed.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Writes real tar archives, xz-compressed unless asked otherwise, members named exactly as given
// (hostile ones too).
namespace TarArchive {

// A regular member with a non-empty link becomes a hard link and its contents are ignored;
// contents belong only to regular members without a link.
struct Member {
    QString name;
    QByteArray contents;
    mode_t type = AE_IFREG;
    int mode = 0644;
    QString link;  // a symbolic link's target, or a hard link's member
};

inline bool write(const QString& path, const QList<Member>& members, bool compressed = true) {
    archive* writer = archive_write_new();
    if (compressed) archive_write_add_filter_xz(writer);
    archive_write_set_format_pax_restricted(writer);
    bool ok = archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Member& member : members) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.toUtf8().constData());
        archive_entry_set_filetype(entry, member.type);
        archive_entry_set_perm(entry, member.mode);
        if (member.type == AE_IFLNK) archive_entry_set_symlink(entry, member.link.toUtf8().constData());
        if (member.type == AE_IFREG && !member.link.isEmpty())
            archive_entry_set_hardlink(entry, member.link.toUtf8().constData());
        if (member.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        archive_entry_set_size(entry, member.type == AE_IFREG && member.link.isEmpty() ? member.contents.size() : 0);
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        // A short write counts as failure, since the byte count must equal the size declared in
        // the header.
        if (ok && !member.contents.isEmpty() && member.link.isEmpty())
            ok = archive_write_data(writer, member.contents.constData(), member.contents.size()) ==
                 member.contents.size();
        archive_entry_free(entry);
    }
    // Close comes first in the condition so that it runs even after a failure; it also flushes, so
    // its result counts.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

}  // namespace TarArchive
