#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>

#include "coreclient/CoreClient.h"

// The spill file of the core-event queue: records of an 8-byte big-endian length and
// one serialised CoreEvent, appended at the end and read from the front. The file is
// private to this run: created owner-only and exclusively, deleted with the spool.
class CoreClient::EventSpool {
public:
    // Why a spool operation failed. `corrupt`: the file's content is not what was
    // written; every other failure is one of the file system.
    struct Failure {
        enum Kind { fileSystem, corrupt };
        Kind kind;
        QString description;
    };

    // The folders of new spill files, in the order they are tried: $XDG_RUNTIME_DIR when
    // set, then the temporary folder.
    static QStringList defaultDirectories();

    // Creates "ormiva-events-<UUID>" in `directory`; throws Failure.
    explicit EventSpool(const QString& directory);
    // A new spool holding `payloads`, in the first of `directories` where the file can be
    // made and written; throws the last folder's Failure when none can.
    static std::unique_ptr<EventSpool> createWith(const QStringList& directories,
                                                  const std::deque<QByteArray>& payloads);
    EventSpool(const EventSpool&) = delete;
    EventSpool& operator=(const EventSpool&) = delete;
    // Closes and deletes the file; failures are ignored.
    ~EventSpool();

    // Appends one record per element, oldest first. On failure the file is cut back to
    // where it was, so no partial record is ever counted; throws Failure.
    void append(const std::deque<QByteArray>& payloads);
    // Takes up to `limit` records and at most `maxBytes` of payload, though always the
    // first record whatever its size. A failure takes nothing; throws Failure.
    QList<QByteArray> read(qsizetype limit, qint64 maxBytes);

    // Records written and not yet read.
    qint64 count() const { return count_; }
    const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
    std::uint64_t readOffset_ = 0;
    std::uint64_t writeOffset_ = 0;
    qint64 count_ = 0;
};
