#pragma once

#include "connectors/ConnectorStore.h"
#include "connectors/ConnectorTestSupport.h"
#include "lanes/Lane.h"
#include "test_paths.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

// The everything server's stdio entry.
inline QString everythingServerScript() {
    return QString::fromStdString(KELVARAN_FIXTURES_DIR) +
           QStringLiteral("/../node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

// The everything server over streamable HTTP on 127.0.0.1 (tests/fixtures/mcp_everything_http.mjs),
// for as long as this object lives.
class EverythingHttpServer {
public:
    EverythingHttpServer() {
        process_.setProgram(QStringLiteral("node"));
        process_.setArguments(
            {QString::fromStdString(KELVARAN_FIXTURES_DIR) + QStringLiteral("/mcp_everything_http.mjs")});
        process_.start();
        if (!QTest::qWaitFor([&] { return process_.canReadLine(); }, 60000))
            qFatal("the everything server did not start");
        const QByteArray announced = process_.readLine().trimmed();
        if (!announced.startsWith("port ")) qFatal("the everything server said: %s", announced.constData());
        url_ = QStringLiteral("http://127.0.0.1:%1/mcp").arg(QString::fromLatin1(announced.mid(5)));
    }
    ~EverythingHttpServer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) process_.kill();
        process_.waitForFinished(30000);
    }
    const QString& url() const { return url_; }

private:
    QProcess process_;
    QString url_;
};

inline Connector everythingStdio(const QString& name) {
    Connector connector = commandConnector(name);
    connector.transport =
        Connector::Stdio{QStringLiteral("node"), {everythingServerScript(), QStringLiteral("stdio")}, {}};
    return connector;
}

inline Connector plainHttp(const QString& name, const QString& url) {
    Connector connector = httpConnector(name, url);
    connector.auth = Connector::NoAuth{};
    return connector;
}

// A chat lane of the given title, of a named agent or none.
inline std::unique_ptr<Lane> chatLane(const QString& title, std::optional<QString> agentId = std::nullopt) {
    auto lane =
        std::make_unique<Lane>(freshId(), WorkspaceInfo{QStringLiteral("W"), QDir::tempPath(), QStringLiteral("w"), {}},
                               std::shared_ptr<ThreadState>(), Engine(Engine::claudeCode), QDir::tempPath(),
                               std::nullopt, std::nullopt, title);
    lane->agentId = std::move(agentId);
    return lane;
}

// The store's asynchronous operations, awaited with a generous deadline.
inline ConnectorStore::CallOutcome awaitCall(
    ConnectorStore& store, const QString& name, const nlohmann::json& args, const Lane& lane,
    std::function<bool()> valid = [] { return true; }) {
    auto outcome = std::make_shared<std::optional<ConnectorStore::CallOutcome>>();
    store.call(name, args, lane, std::move(valid),
               [outcome](ConnectorStore::CallOutcome result) { *outcome = std::move(result); });
    if (!QTest::qWaitFor([&] { return outcome->has_value(); }, 60000))
        return MCPServer::Failure::tool(QStringLiteral("test: no answer within 60 s"));
    return **outcome;
}

inline nlohmann::json awaitListed(ConnectorStore& store, const std::optional<QString>& agentId, int limit) {
    auto listed = std::make_shared<std::optional<nlohmann::json>>();
    store.listedTools(agentId, limit, [listed](nlohmann::json entries) { *listed = std::move(entries); });
    if (!QTest::qWaitFor([&] { return listed->has_value(); }, 60000))
        return nlohmann::json("test: no list within 60 s");
    return **listed;
}

// The text of a call's failure ("invalid: …" or "tool: …"), or "ok".
inline QString callFailure(const ConnectorStore::CallOutcome& outcome) {
    const auto* failure = std::get_if<MCPServer::Failure>(&outcome);
    if (!failure) return QStringLiteral("ok");
    return (failure->kind == MCPServer::Failure::Kind::invalid ? QStringLiteral("invalid: ")
                                                               : QStringLiteral("tool: ")) +
           failure->text;
}

// The first text content of a call's result.
inline QString resultText(const ConnectorStore::CallOutcome& outcome) {
    const auto* result = std::get_if<nlohmann::json>(&outcome);
    if (!result || !result->contains("content") || (*result)["content"].empty()) return QString();
    return QString::fromStdString((*result)["content"][0].value("text", std::string()));
}

// Waits until the store has finished a test or sign-in.
template <typename Start>
void awaitDone(Start start) {
    auto finished = std::make_shared<bool>(false);
    start([finished] { *finished = true; });
    if (!QTest::qWaitFor([&] { return *finished; }, 150000)) QFAIL("the store's operation did not end within 150 s");
}

// Every status one connector went through after this was made, in order.
class StatusTrail : public QObject {
public:
    StatusTrail(ConnectorStore& store, QString id) : id_(std::move(id)), seen_(store.status().value(id_)) {
        connect(&store, &ConnectorStore::statusChanged, this, [this, &store] {
            const ConnectorStore::Status status = store.status().value(id_);
            if (status == seen_) return;
            kinds.append(status.kind);
            seen_ = status;
        });
    }
    QList<ConnectorStore::Status::Kind> kinds;

private:
    QString id_;
    ConnectorStore::Status seen_;
};
