#pragma once

#include "connectors/AuditStore.h"
#include "connectors/ConnectTask.h"
#include "connectors/Connector.h"
#include "connectors/ConnectorApproval.h"
#include "connectors/ConnectorTask.h"
#include "connectors/KeychainMigration.h"
#include "connectors/MCPResult.h"
#include "connectors/MCPToolDescriptor.h"
#include "connectors/OAuthClient.h"
#include "connectors/SecretStore.h"
#include "mcpinterface/MCPServer.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Lane;
class MCPUpstream;
class QProcess;

// The one store of the user's connectors: the records and connectors.json, their connection state,
// the tool calls waiting for approval and the OAuth client. Every field and operation belongs to the
// main thread. Failures are thrown as MCPClientError with the texts below; the keyring helpers' own
// errors (KeychainStorageError) pass through unchanged. The asynchronous operations continue on the
// main thread and, after every wait, look again at the store and at the connector's connect
// generation: what a superseded connect learns changes nothing.
class ConnectorStore : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    // The connection state shown in a connector's row.
    struct Status {
        enum class Kind { connected, failed, disconnected, connecting, signingIn, needsSignIn, needsClientID };
        Kind kind = Kind::disconnected;
        int tools = 0;  // connected
        QString failure;  // failed

        static Status connected(int tools) { return {Kind::connected, tools, {}}; }
        static Status failed(QString failure) { return {Kind::failed, 0, std::move(failure)}; }
        static Status of(Kind kind) { return {kind, 0, {}}; }

        QString label() const;
        bool operator==(const Status&) const = default;
    };

    using Headers = QList<QPair<QString, QString>>;
    // Opens a sign-in address in the user's browser; fails when it could not.
    using OpenURL = OAuthClient::OpenURL;
    // How a chat's connector tool call ended: the upstream result object, or the failure to answer.
    using CallOutcome = std::variant<nlohmann::json, MCPServer::Failure>;
    using CallDone = std::function<void(CallOutcome)>;

    static constexpr quint64 defaultApprovalTimeoutNanoseconds = 600'000'000'000;
    static constexpr const char* fileName = "connectors.json";
    static constexpr const char* readFailure =
        "Could not read connectors.json. Fix or restore the file before saving connectors.";
    static constexpr const char* blockedFailure = "Connector configuration could not be loaded";
    static constexpr const char* saveFailure = "Could not save connectors.json";
    static constexpr const char* secretServicePrefix = "app.ormiva.connector.";
    static constexpr const char* legacySecretService = "dev.kelvaran.connectors";
    // The mail connector's program in the bundled programs' folder.
    static constexpr const char* gmailProgram = "qv-gmail";

    // The application's store over its data directory and the desktop keyring, made on first use; it
    // disconnects everything when the application is about to quit.
    static ConnectorStore& shared();

    // Loads connectors.json of the data directory; a failure to read it is kept in error() and blocks
    // every save of this run, so the file the user may still fix is never overwritten. The programs
    // folder holds the bundled connector programs (libexec/ormiva beside the executable).
    ConnectorStore(const QString& dataDir, quint64 approvalTimeoutNanoseconds, std::shared_ptr<SecretStore> keychain,
                   QString programsDir, QObject* parent = nullptr);
    ~ConnectorStore() override;

    const QList<Connector>& connectors() const { return connectors_; }
    const QHash<QString, Status>& status() const { return status_; }
    const QHash<QString, QList<MCPToolDescriptor>>& tools() const { return tools_; }
    const QList<ConnectorApproval>& pending() const { return pending_; }
    const std::optional<QString>& error() const { return error_; }
    AuditStore& audit() { return *audit_; }
    const QString& file() const { return file_; }
    bool persistenceBlocked() const { return persistenceBlocked_; }
    quint64 approvalTimeoutNanoseconds() const { return approvalTimeoutNanoseconds_; }
    SecretStore& keychain() { return *keychain_; }
    // The OAuth client, made on first use with the keyring helpers as its three actions.
    OAuthClient& oauth();

    OpenURL openOAuthURL;

    // Adds a new record after checking it, with its header values (and a command's environment
    // values) moved into the keyring; on any failure nothing is stored and the secrets it wrote are
    // undone. It does not connect.
    void add(const Connector& connector, const Headers& headers);
    // Saves an edit of a stored record (its secret references and sign-in mode stay as stored), after
    // the same checks as add; failures land in error().
    void update(const Connector& connector);
    // Removes the stored record of this id, then its secrets (not a shared OAuth registration);
    // failures land in error().
    void remove(const Connector& connector);
    // Denies every waiting approval of this chat.
    void cancel(const QString& laneId);
    // Disconnects every client, sign-in program and connect in flight.
    void shutdown();

    // (Re)connects with a browser sign-in allowed and lists the tools; the outcome shows only in
    // status(), tools() and error(). `done` runs once it is over.
    void test(const QString& id, bool refresh, std::function<void()> done = {});
    // Signs out, then connects interactively, with the client ID the user typed if any.
    void signIn(const QString& id, const std::optional<QString>& clientID, std::function<void()> done = {});
    // Deletes the connector's tokens (its client registration stays) and leaves it needing sign-in;
    // failures land in error().
    void signOut(const QString& id);
    // Adds (or enables) the built-in connector of that kind and runs its program's sign-in; the
    // outcome shows in status() and error().
    void addBuiltin(BuiltinKind kind);
    // The path of a bundled connector program; throws MCPClientError when it is not there to run.
    static QString builtinURL(const QString& programsDir, BuiltinKind kind);
    const QString& programsDir() const { return programsDir_; }

    // The connector tools a chat of that agent (none: a plain chat) is offered, at most `limit`
    // entries shared fairly between connectors; connects the connectors it needs, never with a
    // browser. Gives the listed entries once every connection attempt has ended.
    void listedTools(const std::optional<QString>& agentId, int limit, std::function<void(nlohmann::json)> done);
    // Runs one namespaced tool call ("slug__tool") for a chat under its connector's write policy, with
    // an approval when it must ask; `valid` says whether the chat may still receive the result.
    void call(const QString& name, const nlohmann::json& args, const Lane& lane, std::function<bool()> valid,
              CallDone done);
    // Completes a waiting approval with a decision or a failure; later answers change nothing.
    void resolve(const QString& approvalId, const MCPResult<bool>& result);
    // The user's answer; "allow always" first switches the connector's write tools to allow. A call
    // whose description has not been on screen whole is never allowed: it keeps waiting.
    void decide(const QString& approvalId, bool allow, bool always);
    // Whether a waiting call's whole description has been on screen: only then may the user allow
    // it. The mark belongs to the call, whichever view showed it, and goes with it.
    bool approvalSeen(const QString& approvalId) const { return seenApprovals_.contains(approvalId); }
    void markApprovalSeen(const QString& approvalId);
    // Every text inside an upstream error result, redacted; the shape stays.
    nlohmann::json redactErrorResult(const nlohmann::json& value);

    // The text with every known secret (OAuth tokens, every connector's keyring secrets as the
    // keyring holds them now) replaced by "[redacted]". Never fails.
    QString redacted(const QString& text);
    // The same for several texts, reading the keyring once.
    QStringList redactedAll(QStringList texts);
    // The text to show for a failure: an OAuth error's description or an MCP client error's text,
    // otherwise "Connector request failed"; redacted.
    QString safeError(const std::exception_ptr& error);
    QString safeError(const MCPClientError& error);

    // The keyring helpers: the service of an account, where its item is, and reading, writing and
    // deleting one secret (an item left under the legacy service moves on first read or write).
    static QString secretService(const QString& account);
    static KeychainQuery query(const QString& account);
    static std::optional<QString> optionalSecret(SecretStore& keychain, const QString& account);
    static void setSecret(SecretStore& keychain, const QString& secret, const QString& account);
    static void deleteSecret(SecretStore& keychain, const QString& account);

signals:
    void connectorsChanged();
    void statusChanged();
    void toolsChanged();
    void pendingChanged();
    void approvalSeenChanged();
    void errorChanged();

private:
    friend class ConnectorStoreTest;
    friend class ConnectorConnectTest;
    friend class ConnectorToolsTest;
    friend class ConnectorOAuthTest;

    void load();
    void persist(const QList<Connector>& connectors);
    void disconnect(const QString& id);
    // The one road to a live connection: the cached tool list, the connect in flight, or a new one.
    void ready(const QString& id, bool refresh, bool interactive, const std::optional<QString>& clientID,
               MCPDone<QList<MCPToolDescriptor>> done);
    void runConnect(const std::shared_ptr<ConnectTask>& task, const Connector& record, const QUuid& generation,
                    bool interactive, const std::optional<QString>& clientID, bool connectedAtStart);
    MCPUpstream* makeClient(const Connector& record, const QUuid& generation, bool interactive,
                            const std::optional<QString>& clientID);
    // The access token an OAuth connector's HTTP client sends (nothing: send without one). The
    // resource is the connector's address text as the user wrote it, percent escapes included.
    void bearer(const QString& id, const QUuid& generation, const QString& resource, bool force,
                const std::optional<QString>& challenge, bool interactive, const std::optional<QString>& clientID,
                MCPDone<std::optional<QString>> done);
    void saveTokens(const OAuthClient::Tokens& tokens, const QString& id, const QUuid& generation);
    void remember(const OAuthClient::Tokens& tokens);
    void recordCall(const QString& connector, const QString& tool, const QString& laneTitle,
                    ConnectorCall::Outcome outcome);
    // Waits for the connect in flight (if any) after a generation was replaced, then goes on only
    // while that generation is still the current one.
    void afterReplacing(const QString& id, const std::shared_ptr<ConnectTask>& replaced, const QUuid& generation,
                        std::function<void()> next, std::function<void()> stopped);
    const Connector* find(const QString& id) const;
    // Denies the waiting approvals chosen, in the order they wait.
    void deny(const std::function<bool(const ConnectorApproval&)>& chosen);
    void setError(std::optional<QString> error);
    void setStatus(const QString& id, const Status& status);
    // The secrets of one keyring account that redaction hides (none for an empty or absent item),
    // read together where `together` has it; nothing when the keyring could not be reached.
    std::optional<QStringList> redactionSecrets(const QString& account,
                                                const std::map<SecretStore::Item, QByteArray>& together);

    // The secrets redaction hides, by keyring account, as read at the keyring's generation: kept
    // between redactions until the keyring changes, since reading it costs round trips.
    struct KnownSecrets {
        quint64 generation = 0;
        QHash<QString, QStringList> byAccount;
    };

    QList<Connector> connectors_;
    QHash<QString, Status> status_;
    QHash<QString, QList<MCPToolDescriptor>> tools_;
    QList<ConnectorApproval> pending_;
    QSet<QString> seenApprovals_;
    std::optional<QString> error_;
    AuditStore* audit_;
    std::unique_ptr<OAuthClient> oauth_;
    QString file_;
    QHash<QString, MCPUpstream*> clients_;  // children of the store
    QStringList oauthRedactions_;
    KnownSecrets knownSecrets_;
    QHash<QString, std::shared_ptr<ConnectTask>> connecting_;
    QHash<QString, QUuid> generations_;
    QHash<QString, MCPDone<bool>> decisions_;
    QHash<QString, std::shared_ptr<ConnectorTask>> timeouts_;
    QHash<QString, QProcess*> authProcesses_;  // children of the store
    QMetaObject::Connection quitObserver_;
    bool persistenceBlocked_ = false;
    quint64 approvalTimeoutNanoseconds_;
    std::shared_ptr<SecretStore> keychain_;
    QString programsDir_;
};
