#pragma once

// A local program's view of the local API: it reads api.json for the port and the token and
// speaks HTTP/1.1 to the real listener; and the application's stores over a real core with the
// scripted engines behind it.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "agents/AgentStore.h"
#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "foundation/Clock.h"
#include "inbox/InboxStore.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/LocalMCPServer.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/RawClient.h"

// One answer of the API: its status and its JSON body.
struct APIAnswer {
    int status = 0;
    nlohmann::json body;

    std::string slug() const { return body.is_object() ? body.value("error", std::string()) : std::string(); }
    std::string message() const { return body.is_object() ? body.value("message", std::string()) : std::string(); }
};

// A request on its way; `answer()` waits for the server to close the connection.
class PendingRequest {
public:
    PendingRequest(quint16 port, const QByteArray& request) : client_(std::make_unique<RawClient>(port)) {
        client_->send(request);
    }
    APIAnswer answer() {
        const QByteArray response = client_->untilClosed();
        APIAnswer answer;
        if (response.startsWith("HTTP/1.1 ")) answer.status = response.mid(9, 3).toInt();
        const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
        answer.body = nlohmann::json::parse(body.toStdString(), nullptr, false);
        return answer;
    }

private:
    std::unique_ptr<RawClient> client_;
};

// Reads the port and the token from api.json, as the command-line companion does.
class APIClient {
public:
    explicit APIClient(const QString& discovery) {
        QFile file(discovery);
        if (!file.open(QIODevice::ReadOnly)) return;
        const nlohmann::json content = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        if (!content.is_object()) return;
        port = content.value("port", 0);
        token = QByteArray::fromStdString(content.value("token", std::string()));
    }

    quint16 port = 0;
    QByteArray token;

    // The raw request; `headers` replace the default authorization and content type.
    QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                       const std::optional<QList<QByteArray>>& headers = std::nullopt) const {
        QByteArray raw = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        const QList<QByteArray> extra =
            headers.value_or(QList<QByteArray>{"Authorization: Bearer " + token, "Content-Type: application/json"});
        for (const QByteArray& header : extra) raw += header + "\r\n";
        return raw + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    PendingRequest start(const QByteArray& method, const QByteArray& target,
                         const nlohmann::json& body = nullptr) const {
        return PendingRequest(
            port, request(method, target, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump())));
    }
    APIAnswer call(const QByteArray& method, const QByteArray& target, const nlohmann::json& body = nullptr) const {
        return start(method, target, body).answer();
    }
    APIAnswer raw(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                  const std::optional<QList<QByteArray>>& headers = std::nullopt) const {
        return PendingRequest(port, request(method, target, body, headers)).answer();
    }
};

// The stores of the application over a real core whose workspace is a git repository and whose
// Claude Code is the scripted engine, with the MCP server and its local API listening.
class APIStores {
public:
    CoreChatFixture core;
    QTemporaryDir repository;
    std::unique_ptr<ConnectorStore> connectors;
    std::unique_ptr<LaneStore> lanes;
    std::unique_ptr<DelegationStore> delegations;
    std::unique_ptr<AgentStore> agents;
    std::unique_ptr<LocalMCPServer> server;
    std::unique_ptr<InboxStore> inbox;
    bool apiOn = true;

    // False when the core, the workspace or the listener did not come up.
    bool open() {
        if (!makeScriptedRepository(repository.path()) || !core.open(repository.path())) return false;
        connectors =
            std::make_unique<ConnectorStore>(core.dataDir.path(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                             KeychainSecretStore::shared(), QString());
        LocalMCPServer::Options options;
        options.toolsEnabled = [] { return true; };
        options.connectors = connectors.get();
        options.localAPI = std::make_unique<LocalAPI>(core.dataDir.path(), [this] { return apiOn; });
        server = std::make_unique<LocalMCPServer>(core.dataDir.path(), std::move(options));
        core.client->setMCPServer(server.get());
        lanes = std::make_unique<LaneStore>(core.dataDir.path(), std::make_unique<NoQuestions>());
        lanes->attach(core.client.get());
        delegations = std::make_unique<DelegationStore>(core.dataDir.path());
        agents = std::make_unique<AgentStore>(core.dataDir.path());
        server->attach(lanes.get(), delegations.get(), nullptr, true);
        server->localAPI().attachAgents(agents.get());
        inbox = std::make_unique<InboxStore>(*connectors, Clock::system());
        inbox->attach(lanes.get(), nullptr, delegations.get());
        server->localAPI().attachInbox(inbox.get());
        inbox->recompute();
        return server->port() && QTest::qWaitFor([&] { return !core.client->engines().isEmpty(); }, 60000);
    }
    void close() {
        inbox.reset();
        for (Lane* lane : lanes->allLanes()) lanes->remove(*lane);
        delegations.reset();
        lanes.reset();
        connectors->shutdown();
        core.close();
        server.reset();
    }
    APIClient client() const { return APIClient(server->localAPI().discovery()); }
    QByteArray workspaceId() const { return core.workspace.id.toUtf8(); }
};
