#pragma once

#include "connectors/MCPRPCUpstream.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <functional>

class QTimer;

// The limits of a child-program upstream, as parameters so tests can shorten them; the restart
// budget reads `clock`.
struct MCPStdioLimits {
    int requestTimeoutMs = 30000;
    int killDelayMs = 1000;
    qint64 restartWindowSeconds = 3600;
    int restartsPerWindow = 3;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
};

// An upstream MCP server run as a child program: one JSON-RPC message per line on its standard
// input and output. The handshake starts the child (through the login shell, in its own process
// group); anything that breaks the line protocol tears the whole connection down.
class MCPStdioUpstream : public MCPRPCUpstream {
    Q_OBJECT
public:
    using Limits = MCPStdioLimits;

    MCPStdioUpstream(QString command, QStringList args, QHash<QString, QString> env, Limits limits = MCPStdioLimits(),
                     QObject* parent = nullptr);
    ~MCPStdioUpstream() override;

    void send(const std::string& method, const nlohmann::json& params, bool notification,
              MCPDone<nlohmann::json> done) override;
    void stop() override;
    // Gives the process group its grace after SIGTERM before the client goes, so a server can save.
    void retire() override;

    // Called on the main thread when the connection breaks by itself (not after stop()).
    std::function<void(const QString& reason)> onDisconnect;

    // The process group of the running child, 0 when none runs.
    qint64 processGroup() const;

private:
    struct Waiting {
        MCPDone<nlohmann::json> done;
        QTimer* deadline = nullptr;
    };

    MCPResult<std::monostate> launch();
    void received(const QByteArray& chunk);
    // Handles one complete line; false when it ended the connection.
    bool receivedLine(QByteArrayView line);
    void disconnect(const QString& reason, bool notify);
    void finishWaiting(const QString& id, MCPResult<nlohmann::json> result);
    // Sends the group SIGTERM while any member remains, and SIGKILL to what is left after the grace.
    void terminate(QProcess* process, qint64 group);
    void deleteIfRetired();

    QString command_;
    QStringList args_;
    QHash<QString, QString> env_;
    Limits limits_;
    QProcess* process_ = nullptr;
    qint64 group_ = 0;
    QByteArray buffer_;
    qsizetype scanned_ = 0;
    QHash<QString, Waiting> pending_;
    QList<QDateTime> launches_;
    bool launched_ = false;
    bool retired_ = false;
    // Children sent SIGTERM that have not ended yet, and the groups still in their grace; both are
    // killed outright when this goes.
    QList<QProcess*> dying_;
    QList<qint64> dyingGroups_;
};
