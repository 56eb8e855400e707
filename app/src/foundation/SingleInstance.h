#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QLocalServer;

// One application per data folder. The first launch takes an exclusive lock on "ormiva.lock" in
// the data folder, holds it for its run (the kernel lets go of it when the process ends, however
// it ends) and listens on a local socket named after the data folder. A later launch over the same
// folder finds the lock taken, connects to that socket, sends its command line as one JSON line
// and waits for the first to confirm it took it; then it exits without touching the folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening; false when another process holds the lock. True
    // without the lock when the lock file cannot be made, as no other process runs over such a folder.
    bool claim();
    bool claimed() const { return lockFd_ >= 0; }
    // Sends the arguments to the process holding the lock and waits until it confirmed them;
    // false when none answered within the patience.
    bool handOver(const QStringList& arguments, std::chrono::milliseconds patience) const;

    QString lockPath() const;
    // The local socket's full path: in $XDG_RUNTIME_DIR, else the temporary folder, named after a
    // hash of the data folder's path (and the user, in the shared temporary folder).
    QString serverName() const;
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
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};
