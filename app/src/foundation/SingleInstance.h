#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QLocalServer;

// One application per data folder. The first launch takes an exclusive lock on "ormiva.lock" in
// the data folder, holds it for its run (the kernel lets go of it when the process ends, however
// it ends) and listens on a local socket named after the data folder's real path. A later launch
// over the same folder, however it names it, finds the lock taken, connects to that socket, sends
// its command line as one JSON line and waits for the first to confirm it took it; then it exits
// without touching the folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        // The lock is this process's: it runs, and later launches hand over to it.
        taken,
        // Another process holds the lock.
        held,
        // The data folder cannot be written, so nobody runs over it: this one runs without a lock
        // and the stores say what is wrong with the folder.
        folderUnwritable,
        // The folder is fine but its lock file cannot be locked (`failure` says why): running
        // without it would let two applications write one folder.
        lockUnusable,
    };
    // Takes the lock and starts listening.
    Claim claim();
    bool claimed() const { return lockFd_ >= 0; }
    // Why the lock file could not be used, naming it; empty unless the last claim said so.
    QString failure() const { return failure_; }
    // Sends the arguments to the process holding the lock and waits until it confirmed them;
    // false when none answered within the patience.
    bool handOver(const QStringList& arguments, std::chrono::milliseconds patience) const;

    QString lockPath() const;
    // The local socket's name, the same for every launch of this user over this folder whatever
    // its environment and however it names the folder: after a hash of the folder's real path, in
    // the user's runtime folder "/run/user/<uid>" when the system made one, else in the abstract
    // namespace, which needs no folder at all.
    QString serverName() const;
    bool abstractName() const;
    // The command line with the folders of "--workspace" and "--data-dir" made absolute against
    // `workingDir`, so another process reads them as this one meant them.
    static QStringList portableArguments(const QStringList& arguments, const QString& workingDir);

signals:
    // A later launch's command line (the program first), on the main thread.
    void argumentsReceived(const QStringList& arguments);

private:
    void listen();
    void serve();

    QString dataDir_;
    QString failure_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};
