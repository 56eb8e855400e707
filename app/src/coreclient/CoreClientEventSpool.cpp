/*
 * Keeps queued event payloads in a file that is written at one offset and read at another.
 * Appending moves the write offset and raises the count, reading moves the read offset and lowers
 * it, and each does so only after its file work has succeeded. Reads and writes name their
 * position explicitly, so the descriptor's own file position plays no part. Space already read is
 * not given back until the spool is destroyed and its file deleted.
 */
#include "coreclient/CoreClientEventSpool.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kHeaderSize = 8;
// Appends go out in pieces of about this size rather than one copy of the whole queue.
constexpr qsizetype kWriteChunk = 1 << 20;

CoreClient::EventSpool::Failure systemFailure(int error) {
    return {CoreClient::EventSpool::Failure::fileSystem, QString::fromLocal8Bit(std::strerror(error))};
}

CoreClient::EventSpool::Failure corruptFile() {
    return {CoreClient::EventSpool::Failure::corrupt, QStringLiteral("The spill file is damaged")};
}

// A write may take only part of the data, so this loops until nothing is left. The caller's offset
// advances with each piece, which lets consecutive calls continue where the last one ended.
void writeAll(int fd, const char* data, qsizetype size, std::uint64_t& offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            throw systemFailure(errno);
        }
        data += written;
        size -= written;
        offset += static_cast<std::uint64_t>(written);
    }
}

// Reads up to `size` bytes; fewer come back only at the end of the file.
qsizetype readUpTo(int fd, char* data, qsizetype size, std::uint64_t offset) {
    qsizetype total = 0;
    while (total < size) {
        const ssize_t got =
            ::pread(fd, data + total, static_cast<size_t>(size - total), static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw systemFailure(errno);
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace

QStringList CoreClient::EventSpool::defaultDirectories() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {QDir::tempPath()};
    return {runtime, QDir::tempPath()};
}

std::unique_ptr<CoreClient::EventSpool> CoreClient::EventSpool::createWith(const QStringList& directories,
                                                                           const std::deque<QByteArray>& payloads) {
    // Thrown as it stands only when the list of folders is empty.
    Failure last{Failure::fileSystem, QStringLiteral("No folder for the spill file")};
    // A folder that is missing, closed to us or full is passed over for the next one.
    for (const QString& directory : directories) {
        try {
            auto spool = std::make_unique<EventSpool>(directory);
            // If this throws, the spool is destroyed on the way out, which removes its file before
            // the next folder is tried.
            spool->append(payloads);
            return spool;
        } catch (const Failure& failure) { last = failure; }
    }
    throw last;
}

CoreClient::EventSpool::EventSpool(const QString& directory) {
    const QString name =
        QStringLiteral("ormiva-events-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    path_ = QDir(directory).filePath(name);
    // Never replaces a file: one left by someone else is not ours to write into.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Throwing from the constructor means the destructor does not run, so no descriptor is closed
    // and no file of that name is deleted.
    if (fd_ < 0) throw systemFailure(errno);
}

CoreClient::EventSpool::~EventSpool() {
    ::close(fd_);
    ::unlink(QFile::encodeName(path_).constData());
}

void CoreClient::EventSpool::append(const std::deque<QByteArray>& payloads) {
    const std::uint64_t start = writeOffset_;
    std::uint64_t offset = start;
    try {
        QByteArray chunk;
        // A chunk already filled to the limit still receives the next header before it is flushed,
        // hence the extra 8 bytes.
        chunk.reserve(kWriteChunk + kHeaderSize);
        char header[kHeaderSize];
        for (const QByteArray& payload : payloads) {
            qToBigEndian<quint64>(static_cast<quint64>(payload.size()), header);
            chunk.append(header, kHeaderSize);
            // A payload that does not fit is written straight from its own buffer, after the chunk
            // that ends with its header. A 2 MiB payload is therefore never copied.
            if (chunk.size() + payload.size() > kWriteChunk) {
                writeAll(fd_, chunk.constData(), chunk.size(), offset);
                chunk.clear();
                writeAll(fd_, payload.constData(), payload.size(), offset);
            } else {
                chunk.append(payload);
            }
        }
        writeAll(fd_, chunk.constData(), chunk.size(), offset);
    } catch (const Failure& failure) {
        // The member offsets have not moved yet, so a later append starts again at the same place.
        // If the cut itself fails, its error is reported instead of the first one.
        if (::ftruncate(fd_, static_cast<off_t>(start)) != 0) throw systemFailure(errno);
        throw failure;
    }
    writeOffset_ = offset;
    count_ += static_cast<qint64>(payloads.size());
}

QList<QByteArray> CoreClient::EventSpool::read(qsizetype limit, qint64 maxBytes) {
    QList<QByteArray> records;
    std::uint64_t offset = readOffset_;
    qint64 total = 0;
    const qint64 wanted = std::min<qint64>(count_, limit);
    while (records.size() < wanted) {
        char header[kHeaderSize];
        if (readUpTo(fd_, header, kHeaderSize, offset) < qsizetype(kHeaderSize)) throw corruptFile();
        const std::uint64_t length = qFromBigEndian<quint64>(header);
        // Lengths from 2^63 up would turn negative in the signed conversions below.
        if (length >= (std::uint64_t(1) << 63)) throw corruptFile();
        const std::uint64_t payloadStart = offset + kHeaderSize;
        // Comparing with the remaining space avoids an overflow in the sum. With 100 bytes written
        // and a payload starting at 48, a length of 60 exceeds the remaining 52 and is refused.
        if (payloadStart > writeOffset_ || length > writeOffset_ - payloadStart) throw corruptFile();
        // With a maximum of 100, records of 60 and 50 bytes come back in two calls, as 110 is too
        // much. The second header is then read again.
        if (!records.isEmpty() && total + qint64(length) > maxBytes) break;
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (readUpTo(fd_, payload.data(), payload.size(), payloadStart) < payload.size()) throw corruptFile();
        records.append(std::move(payload));
        total += qint64(length);
        offset = payloadStart + length;
    }
    // Reached only when no record failed, so after an exception the same records are still waiting
    // to be read.
    readOffset_ = offset;
    count_ -= records.size();
    return records;
}
