#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "localserver/LocalAPI.h"
#include "localserver/MCPHTTPLimits.h"
#include "localserver/MCPHTTPListener.h"
#include "localserver/MCPHTTPReply.h"
#include "mcpinterface/MCPServer.h"

class AppSettings;
class ConnectorStore;
struct Delegation;
class DelegationStore;
class Lane;
class LaneStore;

// The application's own MCP server: one loopback listener shared with the local API, one
// endpoint and token per chat, the JSON-RPC dispatcher with the built-in tools beside the
// connectors' tools. Everything but the connections' reading runs on the main thread.
class LocalMCPServer : public MCPServer {
    Q_OBJECT
public:
    using Completion = std::function<void(const MCPHTTPReply&)>;
    using Valid = std::function<bool()>;

    struct Options {
        // The "qv.kelvaranTools" switch by default, read on every request.
        std::function<bool()> toolsEnabled;
        // The shared connector store by default.
        ConnectorStore* connectors = nullptr;
        // A local API over the data directory with the "qv.localAPI" switch by default.
        std::unique_ptr<LocalAPI> localAPI;
        MCPHTTPLimits limits;
    };

    static constexpr const char* protocolVersion = "2025-06-18";
    static constexpr const char* chatGone = "The calling chat is no longer available";
    static constexpr int maximumListed = 200;
    static constexpr qsizetype answerCharacters = 12000;

    LocalMCPServer(const QString& dataDir, Options options, QObject* parent = nullptr);
    explicit LocalMCPServer(const QString& dataDir, QObject* parent = nullptr);
    ~LocalMCPServer() override;

    // Start-up wiring: keeps the stores, and with `startListener` starts the listener (a failure
    // is shown as a toast) and, once, follows quitting and the preferences.
    void attach(LaneStore* store, DelegationStore* delegations, AppSettings* settings, bool startListener);

    QString endpoint(const QString& laneId) override;
    void revoke(const QStringList& endpoints) override;

    // Starts the listener; throws MCPServerError or the local API's failure as MCPServerError.
    void listen();
    std::optional<quint16> port() const { return port_; }
    LocalAPI& localAPI() { return *localAPI_; }
    MCPHTTPListener* listener() const { return listener_; }
    // Withdraws the discovery file and closes the listener (the application is quitting).
    void shutdown();

    // The request gate: host and origin, the chat's token, method and content type; /mcp goes to
    // the dispatcher, /api/v1 to the local API.
    void receive(const MCPHTTPRequest& request, Completion completion);
    // One JSON-RPC message from the chat of `laneId`, as the listener read it; the completion gets
    // the reply object, or none for a notification, once.
    void dispatch(const MCPHTTPBody& body, const QString& laneId, Valid valid,
                  std::function<void(std::optional<nlohmann::json>)> completion);

    // ---- built-in tools (MCPBuiltinTools.cpp)
    // Runs one built-in tool other than ask_agent for the calling chat; throws Failure-carrying
    // ToolFailure, or the error of the operation it called.
    nlohmann::json callTool(const QString& name, const nlohmann::json& arguments, const QString& laneId);
    nlohmann::json summary(const Delegation& delegation) const;
    nlohmann::json transcript(const Lane& lane, int last) const;
    QList<SearchSession> searchSessions() const;
    static nlohmann::json searchPayload(const QList<MessageSearchResult>& results);
    // Every text of the value with the live tokens replaced and credential lines redacted.
    nlohmann::json scrub(const nlohmann::json& value) const;
    QString scrub(const QString& text) const;

    // A failure of a tool as an exception.
    struct ToolFailure {
        Failure failure;
    };

private:
    struct Credential {
        QByteArray token;
        QString laneId;
    };

    void listenerFailed();
    // The lane of a live credential for the token, or none; compares in constant time.
    std::optional<QString> credentialLane(const QByteArray& token) const;
    bool validFor(const QByteArray& token, const QString& laneId) const;
    void receiveMCP(const MCPHTTPRequest& request, const QString& target, Completion completion);
    Lane* sessionLane(const QString& laneId) const;
    void answerToolsList(const nlohmann::json& id, const QString& laneId, const Valid& valid,
                         const std::function<void(std::optional<nlohmann::json>)>& completion);
    void answerToolsCall(const nlohmann::json& id, const nlohmann::json& params, const QString& laneId,
                         const Valid& valid, const std::function<void(std::optional<nlohmann::json>)>& completion,
                         QString& toolLabel);
    void askAgent(const nlohmann::json& id, const nlohmann::json& arguments, const QString& laneId, const Valid& valid,
                  const std::function<void(std::optional<nlohmann::json>)>& completion);
    void searchInBackground(const nlohmann::json& id, const nlohmann::json& arguments, const QString& laneId,
                            const Valid& valid, const std::function<void(std::optional<nlohmann::json>)>& completion);

    std::function<bool()> toolsEnabled_;
    ConnectorStore* connectors_;
    std::unique_ptr<LocalAPI> localAPI_;
    MCPHTTPLimits limits_;
    QPointer<MCPHTTPListener> listener_;
    std::optional<quint16> port_;
    // By the SHA-256 of the token, so a lookup reveals nothing through its timing.
    QHash<QByteArray, Credential> credentials_;
    QPointer<LaneStore> store_;
    QPointer<DelegationStore> delegations_;
    QList<QMetaObject::Connection> observers_;
};
