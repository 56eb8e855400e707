#include "foundation/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/AppPaths.h"

namespace {

// A command line is short; anything longer is no launch of ours.
constexpr qint64 messageLimit = 1024 * 1024;
constexpr unsigned long retryPauseMs = 100;
const QByteArray confirmation = QByteArrayLiteral("ok\n");

// Only a process of this user may hand arguments over or take them.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::getuid();
}

// The folder's path with every link resolved, so every name of one folder gives one socket.
QString realPath(const QString& folder) {
    const QString real = QFileInfo(folder).canonicalFilePath();
    return real.isEmpty() ? folder : real;
}

// The user's runtime folder as the system makes it at login, found from the user alone: an
// environment variable may be missing or differ between two launches.
QString runtimeFolder() {
    const QString folder = QStringLiteral("/run/user/%1").arg(::getuid());
    struct stat info{};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return {};
    const bool ours = S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
    return ours ? folder : QString();
}

QString unusableLock(const QString& path, int error) {
    return QStringLiteral("Ormiva cannot use its lock file %1 (%2). The lock keeps a second Ormiva from working "
                          "in the same data folder. Remove or rename that file, then start Ormiva again.")
        .arg(path, qt_error_string(error));
}

QStringList argumentsIn(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    QStringList arguments;
    for (const QJsonValue& value : document.object().value(QLatin1String("arguments")).toArray())
        arguments.append(value.toString());
    return arguments;
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataDir, QObject* parent)
    : QObject(parent), dataDir_(QDir(dataDir).absolutePath()) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::lockPath() const { return dataDir_ + QStringLiteral("/ormiva.lock"); }

QString SingleInstance::serverName() const {
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(realPath(dataDir_).toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    const QString runtime = runtimeFolder();
    if (!runtime.isEmpty()) return runtime + QStringLiteral("/ormiva-") + hash;
    return QStringLiteral("ormiva-%1-%2").arg(::getuid()).arg(hash);
}

bool SingleInstance::abstractName() const { return !serverName().startsWith(QLatin1Char('/')); }

SingleInstance::Claim SingleInstance::claim() {
    if (lockFd_ >= 0) return Claim::taken;
    failure_.clear();
    // Close-on-exec: engines and terminals started later must not keep the folder locked after
    // the application has gone.
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        // Nobody writes a folder nobody can write: the stores' own opens say what is wrong with it.
        if (::access(QFile::encodeName(dataDir_).constData(), W_OK | X_OK) != 0) return Claim::folderUnwritable;
        failure_ = unusableLock(lockPath(), error);
        return Claim::lockUnusable;
    }
    int locked;
    do { locked = ::flock(fd, LOCK_EX | LOCK_NB); } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Claim::held;
        // A file system without locks, for one: nothing would keep a second application out.
        failure_ = unusableLock(lockPath(), error);
        return Claim::lockUnusable;
    }
    lockFd_ = fd;
    listen();
    return Claim::taken;
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    const QString name = serverName();
    if (abstractName()) {
        // No file: it goes with the process. Peers are checked on each connection.
        server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    } else {
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        // Whoever listened there before held the lock, which is ours now: what is left is stale.
        QLocalServer::removeServer(name);
    }
    if (!server_->listen(name)) {
        qWarning("Ormiva: later launches cannot hand over their arguments: %s", qPrintable(server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serve);
}

void SingleInstance::serve() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > messageLimit) socket->abort();
                return;
            }
            const QStringList arguments = argumentsIn(socket->readLine(messageLimit));
            socket->write(confirmation);
            socket->disconnectFromServer();
            emit argumentsReceived(arguments);
        });
    }
}

bool SingleInstance::handOver(const QStringList& arguments, std::chrono::milliseconds patience) const {
    const QByteArray message =
        QJsonDocument(QJsonObject{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    const QDeadlineTimer deadline(patience);
    const QString name = serverName();
    const bool abstract = abstractName();
    // The first launch may hold the lock a moment before it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        if (abstract) socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(name);
        if (!socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            QThread::msleep(retryPauseMs);
            continue;
        }
        if (!peerIsThisUser(socket)) return false;
        socket.write(message);
        QByteArray answer;
        while (!answer.endsWith('\n') && !deadline.hasExpired() &&
               (socket.bytesAvailable() > 0 ||
                socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))))
            answer += socket.readAll();
        return answer == confirmation;
    }
    return false;
}

QStringList SingleInstance::portableArguments(const QStringList& arguments, const QString& workingDir) {
    QStringList portable = arguments;
    const QDir base(workingDir);
    for (qsizetype i = 1; i + 1 < portable.size(); ++i) {
        if (portable[i] != QLatin1String(AppPaths::workspaceOption) &&
            portable[i] != QLatin1String(AppPaths::dataDirOption))
            continue;
        ++i;
        if (!portable[i].startsWith(QLatin1Char('~')))
            portable[i] = QDir::cleanPath(base.absoluteFilePath(portable[i]));
    }
    return portable;
}
