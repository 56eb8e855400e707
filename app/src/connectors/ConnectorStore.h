#pragma once

#include "connectors/AuditStore.h"
#include "connectors/Connector.h"
#include "connectors/ConnectorApproval.h"
#include "connectors/ConnectorTask.h"
#include "connectors/KeychainMigration.h"
#include "connectors/MCPResult.h"
#include "connectors/MCPToolDescriptor.h"
#include "connectors/OAuthClient.h"
#include "connectors/SecretStore.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class MCPUpstream;
class QProcess;

// The one store of the user's connectors: the records and connectors.json, their connection state,
// the tool calls waiting for approval and the OAuth client. Every field and operation belongs to the
// main thread. Failures are thrown as MCPClientError with the texts below; the keyring helpers' own
// errors (KeychainStorageError) pass through unchanged.
class ConnectorStore : public QObject {
    Q_OBJECT
public:
    // The connection state shown in a connector's row.
    struct Status {
        enum class Kind { connected, failed, disconnected, connecting, signingIn, needsSignIn, needsClientID };
        Kind kind = Kind::disconnected;
        int tools = 0;    // connected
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

    static constexpr quint64 defaultApprovalTimeoutNanoseconds = 600'000'000'000;
    static constexpr const char* fileName = "connectors.json";
    static constexpr const char* readFailure =
        "Could not read connectors.json. Fix or restore the file before saving connectors.";
    static constexpr const char* blockedFailure = "Connector configuration could not be loaded";
    static constexpr const char* saveFailure = "Could not save connectors.json";
    static constexpr const char* secretServicePrefix = "app.ormiva.connector.";
    static constexpr const char* legacySecretService = "dev.kelvaran.connectors";

    // The application's store over its data directory and the desktop keyring, made on first use; it
    // disconnects everything when the application is about to quit.
    static ConnectorStore& shared();

    // Loads connectors.json of the data directory; a failure to read it is kept in error() and blocks
    // every save of this run, so the file the user may still fix is never overwritten.
    ConnectorStore(const QString& dataDir, quint64 approvalTimeoutNanoseconds, std::shared_ptr<SecretStore> keychain,
                   QObject* parent = nullptr);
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

    // The text with every known secret (OAuth tokens, every connector's keyring secrets, read afresh)
    // replaced by "[redacted]". Never fails.
    QString redacted(const QString& text);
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
    void errorChanged();

private:
    friend class ConnectorStoreTest;

    void load();
    void persist(const QList<Connector>& connectors);
    void disconnect(const QString& id);
    // Denies the waiting approvals chosen, in the order they wait.
    void deny(const std::function<bool(const ConnectorApproval&)>& chosen);
    void setError(std::optional<QString> error);
    void setStatus(const QString& id, const Status& status);

    QList<Connector> connectors_;
    QHash<QString, Status> status_;
    QHash<QString, QList<MCPToolDescriptor>> tools_;
    QList<ConnectorApproval> pending_;
    std::optional<QString> error_;
    AuditStore* audit_;
    std::unique_ptr<OAuthClient> oauth_;
    QString file_;
    QHash<QString, MCPUpstream*> clients_;  // children of the store
    QStringList oauthRedactions_;
    QHash<QString, std::shared_ptr<ConnectorTask>> connecting_;
    QHash<QString, QUuid> generations_;
    QHash<QString, MCPDone<bool>> decisions_;
    QHash<QString, std::shared_ptr<ConnectorTask>> timeouts_;
    QHash<QString, QProcess*> authProcesses_;  // children of the store
    QMetaObject::Connection quitObserver_;
    bool persistenceBlocked_ = false;
    quint64 approvalTimeoutNanoseconds_;
    std::shared_ptr<SecretStore> keychain_;
};
