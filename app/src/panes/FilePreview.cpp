/*
 * Turns the start of a regular file into a bounded text preview, and words sizes and line counts
 * for display. Control runs from read, which fills one buffer and takes the size from the open
 * descriptor, into decode, which drops a cut character first and only then tests for zero bytes
 * and bad UTF-8. Both tests return with `text` still empty, while the size and the truncated mark
 * are already set.
 */
#include "panes/FilePreview.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The length of `bytes` without a multi-byte UTF-8 character left incomplete at its end.
qsizetype wholeCharactersLength(const QByteArray& bytes) {
    qsizetype lead = bytes.size();
    int continuations = 0;
    while (continuations < 3 && lead > 0 && (uchar(bytes[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuations;
    }
    // Reached by empty input and by input of up to three continuation bytes with no lead: nothing
    // is cut, and the decoder judges it.
    if (lead == 0) return bytes.size();
    const uchar first = uchar(bytes[lead - 1]);
    // The lead byte gives the character's full length. "€" is E2 82 AC; cut to E2 82 it has one
    // continuation, E2 asks for 3, 3 > 2, so both bytes are dropped.
    const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return length > continuations + 1 ? lead - 1 : bytes.size();
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FilePreview FilePreview::read(const QString& path) {
    // Non-blocking, so that opening a pipe with no writer returns at once; the type is
    // checked on the open descriptor, so a file swapped after the check is not read.
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status{};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    QByteArray head(qsizetype(limit), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(file.get(), head.data() + filled, size_t(head.size() - filled));
        // A signal that interrupts the read is no failure; the same position is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += got;
    }
    head.truncate(filled);
    // A file can grow after fstat, or report size 0 while it has content, so the size is never
    // less than what was read.
    return decode(head, std::max<qint64>(status.st_size, filled));
}

FilePreview FilePreview::decode(const QByteArray& head, qint64 size) {
    FilePreview preview;
    preview.bytes = size;
    preview.truncated = size > limit;
    const QByteArray shown = head.first(std::min<qint64>(head.size(), limit));
    // Only a head cut by the limit is trimmed. A shorter file that itself ends inside a character
    // keeps those bytes and turns out binary.
    const qsizetype length = preview.truncated && shown.size() == limit ? wholeCharactersLength(shown) : shown.size();
    const QByteArray text = shown.first(length);
    if (text.contains('\0')) {
        preview.binary = true;
        return preview;
    }
    // Stateless makes an incomplete character at the end an error instead of keeping it for a next
    // call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8.decode(text);
    if (utf8.hasError()) {
        preview.binary = true;
        return preview;
    }
    preview.text = std::move(decoded);
    return preview;
}

QString FilePreview::sizeText(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return QString::asprintf("%.1f KB", double(bytes) / 1024);
    return QString::asprintf("%.1f MB", double(bytes) / 1048576);
}

QString FilePreview::statsText(const QString& text, qint64 bytes) {
    return QString::number(text.count(QLatin1Char('\n')) + 1) + QStringLiteral(" lines · ") + sizeText(bytes);
}
