/*
 * Turns the text of a process's memory map into a list of mapped files with their address spans,
 * and answers from that list which file an address belongs to. The constructor does the parsing;
 * stackTrace() looks addresses up in the result, while debugImages() goes back to the files on
 * disk for their ELF headers and build ids. A file that can't be read or isn't a 64-bit ELF file
 * yields no debug image, but its span still resolves addresses.
 */
#include "diagnostics/ProgramImages.h"

#include <elf.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace {

// Notes larger than this are not searched for the build id.
constexpr qint64 noteLimit = 64 * 1024;

// Fails on a short read too, so a truncated file never passes for a complete record.
template <typename Record>
bool readAt(QFile& file, qint64 offset, Record& record) {
    return file.seek(offset) && file.read(reinterpret_cast<char*>(&record), sizeof(record)) == sizeof(record);
}

struct ElfFacts {
    bool elf = false;
    QByteArray buildId;
    quint64 vmAddress = 0;
};

// `elf` turns true once the header checks pass; a program header table that breaks off later ends
// the loop and keeps what was found so far.
ElfFacts readElf(const QString& path) {
    ElfFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return facts;
    Elf64_Ehdr header;
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return facts;
    facts.elf = true;
    bool loadSeen = false;
    for (int index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr segment;
        if (!readAt(file, static_cast<qint64>(header.e_phoff) + index * qint64(sizeof(segment)), segment)) break;
        if (segment.p_type == PT_LOAD && !loadSeen) {
            loadSeen = true;
            // Rounds the first loadable segment's address down to its alignment: 0x1234 with
            // alignment 0x1000 gives 0x1000. An alignment of 0 counts as 1 and leaves the address
            // unchanged.
            facts.vmAddress = segment.p_vaddr & ~(std::max<quint64>(segment.p_align, 1) - 1);
        }
        // The first build id found wins; further note segments are read only while there is none.
        if (segment.p_type != PT_NOTE || !facts.buildId.isEmpty()) continue;
        if (!file.seek(static_cast<qint64>(segment.p_offset))) continue;
        const QByteArray notes = file.read(std::min<qint64>(static_cast<qint64>(segment.p_filesz), noteLimit));
        qsizetype position = 0;
        // Names and descriptions are padded to four bytes: a size of 5 takes up 8, a size of 20
        // stays 20. A note with a 4-byte name and a 20-byte id thus spans 12 + 4 + 20 = 36 bytes.
        const auto aligned = [](quint64 size) { return static_cast<qsizetype>((size + 3) & ~quint64(3)); };
        while (position + qsizetype(sizeof(Elf64_Nhdr)) <= notes.size()) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes.constData() + position, sizeof(note));
            const qsizetype name = position + sizeof(note);
            const qsizetype description = name + aligned(note.n_namesz);
            const qsizetype next = description + aligned(note.n_descsz);
            // The sizes come from the file, so a note reaching past the bytes read ends the walk
            // before its name or description is touched.
            if (note.n_namesz > 64 || next > notes.size() || next <= position) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(notes.constData() + name, "GNU", 4) == 0) {
                facts.buildId = notes.mid(description, note.n_descsz);
                break;
            }
            position = next;
        }
    }
    return facts;
}

// The identifier the receiver files debug information under: the build id's first 16 bytes
// read as a little-endian GUID.
QString debugIdentifier(const QByteArray& buildId) {
    QByteArray bytes = buildId.left(16);
    // A shorter id is filled up with zeros, so the reversals and slices below stay within 16
    // bytes.
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    // Only the first three GUID fields are swapped: an id beginning 01 02 03 04 05 06 07 08 09 0a
    // becomes 04030201-0605-0807-090a-…
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20));
}

}  // namespace

// A file is usually mapped in several pieces, which are merged into one span by path: 1000-2000
// and 3000-5000 become 1000-5000, with the gap between them included.
ProgramImages::ProgramImages(const QByteArray& maps, QString programPath) : programPath_(std::move(programPath)) {
    for (const QByteArray& line : maps.split('\n')) {
        // "start-end perms offset dev inode path"; only mappings of files count.
        const qsizetype pathStart = line.indexOf('/');
        if (pathStart < 0) continue;
        const QList<QByteArray> fields = line.left(pathStart).simplified().split(' ');
        // Five fields stand before the path, from the range to the inode; a line with fewer is
        // skipped.
        if (fields.size() < 5) continue;
        const QList<QByteArray> range = fields[0].split('-');
        bool startRead = false, endRead = false;
        const quint64 start = range.value(0).toULongLong(&startRead, 16);
        const quint64 end = range.value(1).toULongLong(&endRead, 16);
        if (!startRead || !endRead) continue;
        const QString path = QString::fromUtf8(line.mid(pathStart));
        const auto known =
            std::find_if(images_.begin(), images_.end(), [&](const Image& image) { return image.path == path; });
        if (known == images_.end()) {
            images_.append({path, start, end});
        } else {
            known->start = std::min(known->start, start);
            known->end = std::max(known->end, end);
        }
    }
}

// The link is resolved to the real path so it can be compared with the paths in the maps. If the
// maps can't be opened, the list of images stays empty.
ProgramImages ProgramImages::ofThisProcess() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    const QByteArray text = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    return ProgramImages(text, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

std::optional<ProgramImages::Image> ProgramImages::containing(quint64 address) const {
    // `end` is exclusive, as in the maps text; should spans overlap, the first one listed wins.
    for (const Image& image : images_)
        if (address >= image.start && address < image.end) return image;
    return std::nullopt;
}

CrashStackTrace ProgramImages::stackTrace(const QList<quint64>& addresses) const {
    const QString programFolder = QFileInfo(programPath_).path();
    CrashStackTrace stack;
    // Walks backwards because the input is innermost first and the frames go oldest first. An
    // address outside every image still gets a frame, so the depth of the stack is kept.
    for (auto address = addresses.crbegin(); address != addresses.crend(); ++address) {
        CrashFrame frame;
        frame.instructionAddress = *address;
        if (const std::optional<Image> image = containing(*address)) {
            frame.imageAddress = image->start;
            frame.package = image->path;
            // Compares the immediate folder only: a library in a subfolder of the program's folder
            // doesn't count as the application's.
            frame.inApp = image->path == programPath_ || QFileInfo(image->path).path() == programFolder;
        } else {
            frame.inApp = false;
        }
        stack.frames.append(frame);
    }
    return stack;
}

QList<CrashImage> ProgramImages::debugImages() const {
    QList<CrashImage> result;
    for (const Image& image : images_) {
        const ElfFacts facts = readElf(image.path);
        // Mapped files that are no program image (fonts, locale data, caches) are left out.
        if (!facts.elf) continue;
        CrashImage entry;
        entry.type = QStringLiteral("elf");
        entry.codeId = QString::fromLatin1(facts.buildId.toHex());
        entry.debugId = debugIdentifier(facts.buildId);
        entry.imageAddress = image.start;
        entry.imageSize = image.end - image.start;
        entry.imageVmAddress = facts.vmAddress;
        entry.codeFile = image.path;
        result.append(entry);
    }
    return result;
}

QByteArray gnuBuildId(const QString& path) { return readElf(path).buildId; }
