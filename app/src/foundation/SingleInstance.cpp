#include "foundation/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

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
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(dataDir_.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + QStringLiteral("/ormiva-") + hash;
    return QDir::tempPath() + QStringLiteral("/ormiva-%1-%2").arg(::getuid()).arg(hash);
}

bool SingleInstance::claim() {
    if (lockFd_ >= 0) return true;
    // Close-on-exec: engines and terminals started later must not keep the folder locked after
    // the application has gone.
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder nobody can write holds no lock, and nobody runs over it: the store's own open
    // says what is wrong with it.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    listen();
    return true;
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever listened there before held the lock, which is ours now: what is left is stale.
    QLocalServer::removeServer(serverName());
    if (!server_->listen(serverName())) {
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
    // The first launch may hold the lock a moment before it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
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
