#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Whole files (WholeFile::write) written on a thread of its own, so the main thread only hands
// over what to write. Writes happen in the order asked; a write still waiting is replaced by a
// newer one of the same file, whose content is the later one anyway.
class WholeFileWriter {
public:
    // The failure's description, called on the thread of `context`.
    using Failed = std::function<void(const QString& description)>;

    // `context` outlives the writer (it owns it), so failures still queued when it goes are dropped.
    WholeFileWriter(QObject* context, Failed failed);
    // Writes what is waiting, then ends the thread.
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Queues the file `path` with the bytes `encode` makes on the writer thread.
    void write(const QString& path, std::function<QByteArray()> encode);
    // Returns once every write asked before is on disk or has failed.
    void flush();

private:
    struct Job {
        QString path;
        std::function<QByteArray()> encode;
    };

    void run();

    QObject* context_;
    Failed failed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
