#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "boundary/BoundaryRecords.h"
#include "localserver/MCPHTTPReply.h"
#include "localserver/MCPHTTPRequestReader.h"

struct Agent;
class AgentStore;
class CoreClient;
class Lane;
class LaneStore;
class LocalAPIInbox;
class LocalAPIRoutines;

// The local REST API that shares the loopback listener: its bearer token for this run, the
// discovery file api.json in the data directory, which tells local programs the port and the
// token while the listener serves and "qv.localAPI" is on, and the requests under /api/v1.
// Main thread only.
class LocalAPI : public QObject {
public:
    // A refusal of the local API: the HTTP status, a slug and a message for the user.
    class Failure : public std::runtime_error {
    public:
        Failure(int status, QString slug, const QString& message)
            : std::runtime_error(message.toStdString()), status(status), slug(std::move(slug)) {}
        int status;
        QString slug;
    };

    using Completion = std::function<void(const MCPHTTPReply&)>;
    using Body = nlohmann::json;

    // A request as the routes see it: the percent-decoded path, one value per query name and
    // the body as a JSON object, as the listener parsed it.
    struct Request {
        QString method;
        QString path;
        QHash<QString, QString> query;
        std::shared_ptr<const Body> document;

        const Body& body() const { return *document; }

        std::optional<QString> item(const char* name) const {
            const auto found = query.constFind(QLatin1String(name));
            return found == query.cend() ? std::nullopt : std::optional<QString>(*found);
        }
    };

    static constexpr const char* fileName = "api.json";
    static constexpr qsizetype bodyLimit = 262144;
    static constexpr int waitLimit = 64;
    static constexpr int waitIntervalMs = 250;
    static constexpr qsizetype textLimit = 12000;

    // `enabled` is read at every use; by default the stored "qv.localAPI" switch.
    explicit LocalAPI(QString dataDir, std::function<bool()> enabled = {});

    // The listener serves at this port: makes the run's token once, then publishes the file when
    // the switch is on and withdraws it otherwise. Throws Failure.
    void listen(quint16 port);
    // Publishes or withdraws the file after the switch may have changed; failures show as a toast.
    void refreshDiscovery();
    // Removes the file when it is this run's or a run's that ended; a live run's stays.
    void removeDiscovery();
    // The listener stopped serving.
    void clearPort() { port_.reset(); }

    // Raises an error toast of the local servers.
    static void errorToast(const QString& title, const QString& body);

    // The stores the routes serve; each is held weakly and may go at any time.
    void attach(LaneStore* store, CoreClient* client);
    void attachAgents(AgentStore* agents);
    void attachRoutines(LocalAPIRoutines* routines);
    void attachInbox(LocalAPIInbox* inbox);

    // Answers a request under /api/v1: the refusals of the bearer check, the body size and the
    // content type at once, everything else from a later turn of the main thread's event loop.
    void receive(const MCPHTTPRequest& request, const Completion& completion);
    // None when the request may pass: the switch is on and the header is exactly "Bearer " and
    // the token (compared in constant time).
    static std::optional<Failure> authorization(const QHash<QString, QString>& headers, bool enabled,
                                                const QByteArray& token);
    // The failure (or any other error) as the reply sent for it.
    static MCPHTTPReply reply(const std::exception_ptr& error);
    // The application's short version, else "development".
    static QString version();

    // ---- arguments (LocalAPIArguments.cpp); each throws Failure
    // A decimal integer in the closed range; none: the fallback.
    static std::int64_t integer(const std::optional<QString>& value, std::int64_t fallback, std::int64_t lowest,
                                std::int64_t highest);
    static std::optional<QString> optionalString(const Body& body, const char* key, bool allowEmpty);
    static std::optional<bool> boolean(const Body& body, const char* key);
    static std::optional<QStringList> strings(const Body& body, const char* key);
    // The open workspace with this id or folder (after "~", "..", "." and links are resolved).
    WorkspaceInfo workspace(const QString& argument) const;

    // ---- sessions (LocalAPISessions.cpp)
    // "starting", "idle", "running", "needs-you" or "exited".
    static QString status(const Lane& lane);
    // The session's JSON object, short or with the details.
    nlohmann::json session(const Lane& lane, bool details) const;
    // Makes and starts a session from the body; the completion gets the lane, or the failure.
    void create(const Body& body, std::function<void(Lane*, std::exception_ptr)> completion);

    // ---- waits and terminals (LocalAPIWaits.cpp)
    static bool reached(const Lane& lane, const QString& until);
    // The bytes the input body asks to type.
    static QByteArray input(const Body& body);
    // The named keys and the bytes each sends.
    static const QHash<QString, QByteArray>& keys();
    int waits() const { return *waits_; }

    const QString& discovery() const { return discovery_; }
    std::optional<quint16> port() const { return port_; }
    bool published() const { return published_; }
    // The bearer token, empty before the first listen.
    const QByteArray& token() const { return token_; }

private:
    void publish();
    void handle(const MCPHTTPRequest& received, const Completion& completion);
    void route(const Request& request, const Completion& completion);
    // The routes of one session (LocalAPIRoutes.cpp).
    void sessionRoute(const Request& request, const QStringList& pieces, Lane& lane, const Completion& completion);
    MCPHTTPReply statusObject() const;
    MCPHTTPReply engines() const;
    MCPHTTPReply workspaces() const;
    MCPHTTPReply sessions(const Request& request) const;
    MCPHTTPReply sendMessage(const Request& request, Lane& lane);
    MCPHTTPReply interrupt(Lane& lane);
    MCPHTTPReply focus(Lane& lane);
    MCPHTTPReply decide(const Request& request, const QString& approvalId, Lane& lane);
    // Runs `then` with the session once its chat's last answer is known (a failure thrown after
    // the read answers the request).
    void afterStoredAnswer(Lane& lane, const Completion& completion,
                           std::function<void(LocalAPI& api, Lane& shown)> then);
    // The transcript once the chat's stored history is applied.
    void transcriptOnceRead(const Request& request, const Lane& lane, const Completion& completion);
    MCPHTTPReply transcript(const Request& request, const Lane& lane) const;
    // Routines (LocalAPIRoutines.cpp).
    MCPHTTPReply routines(const Request& request, const QStringList& pieces) const;
    // Waits and terminals (LocalAPIWaits.cpp).
    void wait(const Request& request, Lane& lane, const Completion& completion);
    static MCPHTTPReply screen(Lane& lane);
    static MCPHTTPReply type(const Request& request, Lane& lane);
    // Creation (LocalAPISessions.cpp).
    using Created = std::function<void(Lane*, std::exception_ptr)>;
    void createAgentChat(const Agent& agent, const WorkspaceInfo& workspace, bool worktree, ApprovalMode mode,
                         const std::optional<QString>& model, const std::optional<QString>& effort,
                         const QString& prompt, const std::optional<QString>& title,
                         const std::function<void(Lane*)>& made, const Created& failed);
    // Makes a worktree of the workspace named after `name`, then `then` with it; `failed` gets the
    // refusal when none was made.
    void withWorktree(const WorkspaceInfo& workspace, const QString& name, const Engine& engine, const Created& failed,
                      std::function<void(const WorktreeInfo&)> then);
    void finishCreate(Lane& lane, const std::optional<QString>& title, const QString& prompt, bool shell, bool chat,
                      const Created& completion);
    // Whether the API may serve now: the switch is on and the listener has a port.
    bool serving() const { return enabled_() && port_.has_value(); }

    std::function<bool()> enabled_;
    QString discovery_;
    QByteArray token_;
    std::optional<quint16> port_;
    bool published_ = false;
    QElapsedTimer started_;
    // Shared with the waits, which give their slot back even after the API went.
    std::shared_ptr<int> waits_ = std::make_shared<int>(0);
    QPointer<LaneStore> store_;
    QPointer<CoreClient> client_;
    QPointer<AgentStore> agents_;
    QPointer<LocalAPIRoutines> routines_;
    QPointer<LocalAPIInbox> inbox_;
};
