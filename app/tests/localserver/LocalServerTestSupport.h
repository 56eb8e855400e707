/*
 * Puts a real MCP server, with its local API, on a listening port over stores in a temporary
 * folder, and gives tests two ways to talk to it. post() builds raw HTTP and exchange() sends it
 * over a socket, after which statusOf(), headerOf() and bodyOf() take the response apart. send(),
 * call() and tool() skip HTTP and hand JSON-RPC to the dispatcher. The switches toolsOn and apiOn
 * are read through callbacks, so a test can flip them while the server runs.
 */
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "delegation/DelegationStore.h"
#include "localserver/LocalMCPServer.h"
#include "support/LaneStoreFixture.h"
#include "support/RawClient.h"

// The status of a raw response; 0 when there was none.
inline int statusOf(const QByteArray& response) {
    if (!response.startsWith("HTTP/1.1 ")) return 0;
    return response.mid(9, 3).toInt();
}

// Compares names without regard to case and with the colon included, so "content" does not match
// "Content-Type". The first match wins, and trimming drops the carriage return left by splitting
// at line feeds. An absent header and an empty one both come back empty.
inline QByteArray headerOf(const QByteArray& response, const QByteArray& name) {
    const QByteArray head = response.left(response.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':')) return line.mid(name.size() + 1).trimmed();
    return {};
}

inline QByteArray bodyOf(const QByteArray& response) { return response.mid(response.indexOf("\r\n\r\n") + 4); }

inline QByteArray ping(int id = 1) {
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"ping"})";
}

// The application's MCP server over real stores in a temporary folder, with one chat and its endpoint.
struct ServerFixture {
    // Declared before the stores because each of them is built from its path. Members are
    // destroyed in reverse, so the server goes before the stores it points to, and the folder goes
    // last.
    QTemporaryDir dir;
    WorkspaceInfo workspace{QStringLiteral("W1"), QString(), QStringLiteral("w"), {}};
    FixtureLaneStore lanes{dir.path()};
    DelegationStore delegations{dir.path()};
    ConnectorStore connectors{dir.path(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                              KeychainSecretStore::shared(), QString()};
    bool toolsOn = true;
    bool apiOn = true;
    std::unique_ptr<LocalMCPServer> server;
    QString chatId;
    QString endpoint;
    QByteArray token;
    quint16 port = 0;

    explicit ServerFixture(MCPHTTPLimits limits = {}) {
        workspace.path = dir.path();
        LocalMCPServer::Options options;
        options.toolsEnabled = [this] { return toolsOn; };
        options.connectors = &connectors;
        options.localAPI = std::make_unique<LocalAPI>(dir.path(), [this] { return apiOn; });
        options.limits = limits;
        server = std::make_unique<LocalMCPServer>(dir.path(), std::move(options));
        server->attach(&lanes, &delegations, nullptr, true);
        chatId = addChat(QStringLiteral("First chat"));
        endpoint = server->endpoint(chatId);
        // The token is whatever follows "token=" in the chat's endpoint, so the endpoint has to be
        // read first.
        token = endpoint.section(QStringLiteral("token="), 1).toLatin1();
        port = *server->port();
    }

    QString addChat(const QString& title, const Engine& engine = Engine(Engine::claudeCode)) {
        std::unique_ptr<Lane> lane = makeLane(Lane::Kind::thread, workspace, title, engine);
        const QString id = lane->id();
        lanes.add(std::move(lane));
        return id;
    }

    QByteArray authority() const { return "127.0.0.1:" + QByteArray::number(port); }

    // A POST of the body to the target, with the chat's bearer token unless headers say otherwise.
    QByteArray post(const QByteArray& body, const QByteArray& target = "/mcp",
                    const QList<QByteArray>& headers = {"Authorization: Bearer TOKEN"}) const {
        // Content-Length counts the body before filled() runs, so PORT and TOKEN belong in the
        // target and the headers, not in the body.
        QByteArray request =
            "POST " + target + " HTTP/1.1\r\nHost: " + authority() +
            "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const QByteArray& header : headers) request += header + "\r\n";
        return filled(request + "\r\n" + body);
    }
    // PORT and TOKEN replaced by this server's.
    QByteArray filled(QByteArray raw) const {
        return raw.replace("PORT", QByteArray::number(port)).replace("TOKEN", token);
    }

    QByteArray exchange(const QByteArray& request) const {
        RawClient client(port);
        client.send(request);
        return client.untilClosed();
    }

    // One JSON-RPC exchange straight through the dispatcher, as the chat of `laneId`; "none" for no
    // reply object.
    nlohmann::json send(const QByteArray& body, const QString& laneId = {}) {
        // The outer optional is empty until the callback runs; the inner one is empty when it ran
        // without a reply object. The callback shares ownership, so an answer that comes after the
        // wait has ended still has somewhere to go.
        auto reply = std::make_shared<std::optional<std::optional<nlohmann::json>>>();
        server->dispatch(
            MCPHTTPBody::read(body), laneId.isEmpty() ? chatId : laneId, [] { return true; },
            [reply](std::optional<nlohmann::json> answer) { *reply = answer; });
        if (!QTest::qWaitFor([&] { return reply->has_value(); }, 60000)) return "no reply within 60 s";
        return reply->value().value_or(nlohmann::json("none"));
    }
    nlohmann::json call(const nlohmann::json& message, const QString& laneId = {}) {
        return send(QByteArray::fromStdString(message.dump()), laneId);
    }
    // A tools/call of a tool with its arguments.
    nlohmann::json tool(const char* name, const nlohmann::json& arguments, const QString& laneId = {}) {
        return call({{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params", {{"name", name}, {"arguments", arguments}}}},
                    laneId);
    }
};
