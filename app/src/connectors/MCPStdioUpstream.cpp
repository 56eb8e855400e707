/*
 * Runs a server as a child program and exchanges JSON-RPC messages with it, one per line. Sending
 * "initialize" launches the child when none runs; other messages need it running. A request waits
 * in pending_ with its own timer until a line with its id arrives; output collects in buffer_ and
 * is cut at newlines. A timeout, an exit or a protocol error goes through disconnect, which
 * detaches the child, fails the waiting requests and has terminate end the process group.
 * Continuations may stop or delete the client, so state is updated before they run.
 */
#include "connectors/MCPStdioUpstream.h"

#include "connectors/MCPRpcResult.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

QString loginShell() {
    const QString zsh = QStringLiteral("/bin/zsh");
    return QFileInfo(zsh).isExecutable() ? zsh : QStringLiteral("/bin/sh");
}

// Whether any process of the group is left (a zombie leader counts until it is reaped).
bool groupAlive(qint64 group) { return group > 0 && ::kill(-static_cast<pid_t>(group), 0) == 0; }

}  // namespace

MCPStdioUpstream::MCPStdioUpstream(QString command, QStringList args, QHash<QString, QString> env, Limits limits,
                                   QObject* parent)
    : MCPRPCUpstream(parent), command_(std::move(command)), args_(std::move(args)), env_(std::move(env)),
      limits_(std::move(limits)) {}

// The order matters: disconnect first moves a running child into dying_ and its live group into
// dyingGroups_, so the kills below cover them. onDisconnect is not called, but waiting requests
// still get their failure.
MCPStdioUpstream::~MCPStdioUpstream() {
    disconnect(QStringLiteral("Connector disconnected"), false);
    // No later moment comes to send the delayed SIGKILL (the application quits): servers started
    // through npx leave no grandchildren behind.
    for (const qint64 group : std::as_const(dyingGroups_))
        if (groupAlive(group)) ::kill(-static_cast<pid_t>(group), SIGKILL);
    for (QProcess* process : std::as_const(dying_)) {
        ::kill(-static_cast<pid_t>(process->processId()), SIGKILL);
        process->waitForFinished(-1);
    }
}

qint64 MCPStdioUpstream::processGroup() const { return process_ ? group_ : 0; }

// Starts a child unless one runs already, within the restart budget. The first launch is free and
// later ones are recorded in launches_: by default the first launch and three relaunches are
// allowed within 3600 seconds, and the next is refused until the oldest record is 3600 seconds
// old. Attempts that fail to start count too.
MCPResult<std::monostate> MCPStdioUpstream::launch() {
    if (process_ && process_->state() == QProcess::Running) return std::monostate();
    const QDateTime now = limits_.clock();
    launches_.removeIf([&](const QDateTime& stamp) { return stamp.secsTo(now) >= limits_.restartWindowSeconds; });
    if (launched_) {
        if (launches_.size() >= limits_.restartsPerWindow)
            return MCPClientError::message("Connector stopped after 3 restarts in one hour");
        launches_.append(now);
    }
    launched_ = true;

    auto* process = new QProcess(this);
    // With command "node" and argument "a.js" the shell receives -lc, the script, a name, node and
    // a.js. The word after the script becomes $0, so "$@" begins at node. The exec replaces the
    // shell, so the command keeps the pid that leads the group.
    process->setProgram(loginShell());
    // The command and its arguments stay separate words: the shell never parses them.
    process->setArguments(QStringList{QStringLiteral("-lc"), QStringLiteral("exec \"$@\""),
                                      QStringLiteral("ormiva-connector"), command_} +
                          args_);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto entry = env_.cbegin(); entry != env_.cend(); ++entry) environment.insert(entry.key(), entry.value());
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so the termination signals reach the grandchildren too.
    process->setChildProcessModifier([] { ::setsid(); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process_ == process) received(process->readAllStandardOutput());
    });
    // End of output is passed on as an empty chunk, which received takes as the end of the
    // connection even if the process still runs.
    connect(process, &QProcess::readChannelFinished, this, [this, process] {
        if (process_ == process) received(QByteArray());
    });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process_ == process) disconnect(QStringLiteral("Connector process exited"), true);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process_ == process && error == QProcess::WriteError)
            disconnect(QStringLiteral("Could not write to connector"), true);
    });
    process_ = process;
    group_ = 0;
    buffer_.clear();
    scanned_ = 0;
    process->start();
    // Kept apart from the process: once the leader has exited its pid is gone, its group may not be.
    group_ = process->processId();
    if (!process->waitForStarted(-1)) {
        disconnect(QStringLiteral("Could not launch connector command"), true);
        return MCPClientError::message("Could not launch connector command");
    }
    return std::monostate();
}

void MCPStdioUpstream::send(const std::string& method, const nlohmann::json& params, bool notification,
                            MCPDone<nlohmann::json> done) {
    if (method == "initialize") {
        const auto launched = launch();
        if (!launched.ok()) return done(launched.error());
    }
    if (!process_ || process_->state() != QProcess::Running)
        return done(MCPClientError::message("Connector process is not running"));
    const QString id = notification ? QString() : newRequestId();
    QByteArray line;
    try {
        // dump escapes newlines inside strings, so the message stays on one line; it throws when a
        // string is not valid UTF-8.
        line = QByteArray::fromStdString(message(method, params, id).dump());
    } catch (const nlohmann::json::exception& error) {
        return done(MCPClientError::jsonReader(QString::fromUtf8(error.what())));
    }
    line.append('\n');
    if (line.size() > sizeLimit) return done(MCPClientError::message("Upstream request exceeds 4 MB"));
    if (notification) {
        if (process_->write(line) != line.size()) return done(MCPClientError::message("Could not write to connector"));
        return done(nlohmann::json::object());
    }
    // Registered before the line is written, so its reply always finds it.
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this,
            [this] { disconnect(QStringLiteral("Upstream request timed out"), true); });
    // From here on only finishWaiting or disconnect calls done, so a timeout or a short write
    // reports its failure by disconnecting, which fails the other waiting requests as well.
    pending_.insert(id, Waiting{std::move(done), deadline});
    deadline->start(limits_.requestTimeoutMs);
    if (process_->write(line) != line.size()) disconnect(QStringLiteral("Could not write to connector"), true);
}

void MCPStdioUpstream::stop() { disconnect(QStringLiteral("Connector disconnected"), false); }

// A continuation run by stop may delete the client, hence the guard. Otherwise deletion waits
// until dying_ and dyingGroups_ are empty; a group that was alive holds it back for the full
// killDelayMs, as only the timer removes its entry.
void MCPStdioUpstream::retire() {
    QPointer<MCPStdioUpstream> self(this);
    stop();
    if (!self) return;
    retired_ = true;
    deleteIfRetired();
}

void MCPStdioUpstream::deleteIfRetired() {
    if (retired_ && dying_.isEmpty() && dyingGroups_.isEmpty()) deleteLater();
}

// scanned_ counts the bytes already searched for a newline, so a long line arriving in pieces is
// not searched from its start each time: with 100 bytes buffered and no newline, the next search
// begins at byte 100.
void MCPStdioUpstream::received(const QByteArray& chunk) {
    if (!process_) return;
    if (chunk.isEmpty()) return disconnect(QStringLiteral("Connector process closed stdout"), true);
    buffer_.append(chunk);
    // A reply's continuation may stop or even delete this client.
    QPointer<MCPStdioUpstream> self(this);
    const QProcess* process = process_;
    qsizetype start = 0;
    for (qsizetype end = buffer_.indexOf('\n', scanned_); end >= 0; end = buffer_.indexOf('\n', start)) {
        const QByteArray line = buffer_.mid(start, end - start);
        start = end + 1;
        // A continuation may have stopped this child and launched another, whose fresh buffer_
        // must not be cut with the old offsets.
        if (!receivedLine(line) || !self || process_ != process) return;
    }
    buffer_.remove(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > sizeLimit) disconnect(QStringLiteral("Upstream response exceeds 4 MB"), true);
}

bool MCPStdioUpstream::receivedLine(QByteArrayView line) {
    if (line.size() > sizeLimit) {
        disconnect(QStringLiteral("Upstream response exceeds 4 MB"), true);
        return false;
    }
    // Only the id is read here, by reference; a reply too deep fails its own request alone.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    QString pendingId;
    // An object without a string id, or with an id nobody waits for, is skipped. Text that is no
    // JSON object, an empty line included, ends the connection.
    if (parsed.is_object()) {
        const auto id = parsed.find("id");
        if (id != parsed.end() && id->is_string()) pendingId = QString::fromStdString(id->get<std::string>());
        if (!pending_.contains(pendingId)) return true;
    } else {
        disconnect(QStringLiteral("Invalid upstream JSON-RPC response"), true);
        return false;
    }
    auto result = rpcResult(line, pendingId);
    if (result.ok() && !result.value()) return true;
    if (result.ok())
        finishWaiting(pendingId, std::move(*result.value()));
    else
        finishWaiting(pendingId, result.error());
    return true;
}

// The id must be in pending_. Its entry is taken out before done runs, so a continuation that
// disconnects cannot have the same request failed a second time.
void MCPStdioUpstream::finishWaiting(const QString& id, MCPResult<nlohmann::json> result) {
    Waiting waiting = pending_.take(id);
    waiting.deadline->stop();
    waiting.deadline->deleteLater();
    waiting.done(std::move(result));
}

// Process, buffer and waiting requests are detached from the members first, so a continuation that
// launches and sends again starts from an empty state, and its new request is not failed with the
// old ones.
void MCPStdioUpstream::disconnect(const QString& reason, bool notify) {
    QProcess* process = std::exchange(process_, nullptr);
    if (process) {
        // Removed before the channels close, so that closing them or the coming exit does not
        // report a second break.
        QObject::disconnect(process, nullptr, this, nullptr);
        process->closeWriteChannel();
        process->closeReadChannel(QProcess::StandardOutput);
        terminate(process, std::exchange(group_, 0));
    }
    buffer_.clear();
    scanned_ = 0;
    const auto waiting = std::exchange(pending_, {});
    for (const auto& request : waiting) {
        request.deadline->stop();
        request.deadline->deleteLater();
    }
    // A failed request's continuation may delete this client.
    QPointer<MCPStdioUpstream> self(this);
    const auto callback = notify ? onDisconnect : nullptr;
    for (const auto& request : waiting) request.done(MCPClientError::message(reason));
    if (callback && self) callback(reason);
}

void MCPStdioUpstream::terminate(QProcess* process, qint64 group) {
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        dying_.append(process);
        connect(process, &QProcess::finished, this, [this, process] {
            dying_.removeOne(process);
            process->deleteLater();
            deleteIfRetired();
        });
    }
    // A leader that exited by itself may have left children in its group: they get the same end.
    if (!groupAlive(group)) return;
    ::kill(-static_cast<pid_t>(group), SIGTERM);
    // Listed until the timer fires. If the client is deleted earlier, the timer never runs and the
    // destructor kills the groups listed here.
    dyingGroups_.append(group);
    // Grandchildren may outlive the leader; the group is checked, not the child.
    QTimer::singleShot(limits_.killDelayMs, this, [this, group] {
        if (groupAlive(group)) ::kill(-static_cast<pid_t>(group), SIGKILL);
        dyingGroups_.removeOne(group);
        deleteIfRetired();
    });
}
