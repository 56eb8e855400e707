/*
 * Loads and saves the connector list, tears connections down, and signals changes of error and
 * connection state. The constructor reads the file before it ties shutdown to the application's
 * quit signal, and a failed read makes persist refuse for the life of the store. persist writes to
 * disk first and changes memory only afterwards. disconnect is the common teardown: shutdown runs
 * it for each id that has a client, a sign-in program or a connect in flight.
 */
#include "connectors/ConnectorStore.h"

#include "connectors/ConnectorFiles.h"
#include "connectors/ConnectorJson.h"
#include "connectors/KeychainSecretStore.h"
#include "connectors/MCPUpstream.h"
#include "foundation/AppPaths.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QSet>

namespace {

// Identities must be unique and every slug usable, or the tool names of two connectors would collide.
void checkIdentities(const QList<Connector>& connectors) {
    QSet<QString> ids;
    QSet<QString> slugs;
    for (const Connector& connector : connectors) ids.insert(connector.id);
    // A set drops repeats, so a size below the list's reveals a duplicate: two records sharing one
    // id give 1 against 2.
    if (ids.size() != connectors.size()) throw ConnectorJsonError("Invalid connector identities");
    for (const Connector& connector : connectors) slugs.insert(connector.slug());
    if (slugs.size() != connectors.size() || slugs.contains(QString()))
        throw ConnectorJsonError("Invalid connector identities");
}

QFuture<void> openInBrowser(const QUrl& address) {
    QPromise<void> opened;
    opened.start();
    // The future is already finished when it is returned; a failure travels inside it as an
    // exception instead of being thrown at the caller.
    if (!QDesktopServices::openUrl(address))
        opened.setException(
            std::make_exception_ptr(OAuthError::invalid(QStringLiteral("Could not open the sign-in browser"))));
    opened.finish();
    return opened.future();
}

}  // namespace

QString ConnectorStore::Status::label() const {
    switch (kind) {
        case Kind::connected: return QStringLiteral("Connected \u00B7 %1 tools").arg(tools);
        case Kind::failed: return QStringLiteral("Failed");
        case Kind::disconnected: return QStringLiteral("Disconnected");
        case Kind::connecting: return QStringLiteral("Connecting");
        case Kind::signingIn: return QStringLiteral("Signing in\u2026");
        case Kind::needsSignIn: return QStringLiteral("Sign in again");
        case Kind::needsClientID: return QStringLiteral("This server needs a client ID");
    }
    return {};
}

// The first call needs a live application object, which supplies both the parent and the folder
// the bundled programs are looked up from.
ConnectorStore& ConnectorStore::shared() {
    // A child of the application object, so it goes before the application does.
    static ConnectorStore* const store =
        new ConnectorStore(AppPaths::dataDir(), defaultApprovalTimeoutNanoseconds, KeychainSecretStore::shared(),
                           QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libexec/ormiva")),
                           QCoreApplication::instance());
    return *store;
}

ConnectorStore::ConnectorStore(const QString& dataDir, quint64 approvalTimeoutNanoseconds,
                               std::shared_ptr<SecretStore> keychain, QString programsDir, QObject* parent)
    : QObject(parent), openOAuthURL(openInBrowser), audit_(new AuditStore(dataDir, this)),
      file_(QDir(dataDir).filePath(QLatin1String(fileName))), approvalTimeoutNanoseconds_(approvalTimeoutNanoseconds),
      keychain_(std::move(keychain)), programsDir_(std::move(programsDir)) {
    load();
    if (QCoreApplication* application = QCoreApplication::instance())
        quitObserver_ = connect(application, &QCoreApplication::aboutToQuit, this, &ConnectorStore::shutdown);
}

// The qualified name is needed because the class's own disconnect(id) hides QObject's. Dropping
// the connection here keeps shutdown from running once the members are being destroyed.
ConnectorStore::~ConnectorStore() { QObject::disconnect(quitObserver_); }

void ConnectorStore::load() {
    QFile file(file_);
    // No file means an empty list without an error, and saving stays possible.
    if (!file.exists()) return;
    try {
        if (!file.open(QIODevice::ReadOnly)) throw ConnectorJsonError(file.errorString().toStdString());
        QList<Connector> connectors = Connector::decodeList(file.readAll());
        checkIdentities(connectors);
        // Assigned only after decoding and the identity check have both passed, so a bad file
        // leaves the list empty, not half filled.
        connectors_ = std::move(connectors);
    } catch (const ConnectorJsonError&) {
        // Set directly, without errorChanged: load runs inside the constructor, before anyone can
        // have connected to the signal.
        error_ = QLatin1String(readFailure);
        persistenceBlocked_ = true;
    }
}

void ConnectorStore::persist(const QList<Connector>& connectors) {
    if (persistenceBlocked_) throw MCPClientError::message(QLatin1String(blockedFailure));
    if (!ConnectorFiles::write(file_, Connector::encodeList(connectors))) {
        setError(QLatin1String(saveFailure));
        throw MCPClientError::message(QLatin1String(saveFailure));
    }
    // Reached only after the write succeeded, so a failed save leaves the list in memory as it
    // was. Clearing the error afterwards removes the message of an earlier failed save.
    connectors_ = connectors;
    emit connectorsChanged();
    setError(std::nullopt);
}

OAuthClient& ConnectorStore::oauth() {
    if (!oauth_) {
        // The three actions hold their own share of the keychain, not a pointer to the store.
        const std::shared_ptr<SecretStore> keychain = keychain_;
        oauth_ = std::make_unique<OAuthClient>(
            [keychain](const QString& account) { return optionalSecret(*keychain, account); },
            [keychain](const QString& account, const QString& value) { setSecret(*keychain, value, account); },
            [keychain](const QString& account) { deleteSecret(*keychain, account); });
    }
    return *oauth_;
}

void ConnectorStore::cancel(const QString& laneId) {
    deny([&laneId](const ConnectorApproval& approval) { return approval.laneId == laneId; });
}

void ConnectorStore::shutdown() {
    // The keys are copied because disconnect removes entries from these same maps. An id may be
    // listed twice, say with a client and a connect in flight; the second pass finds nothing left
    // to end.
    QStringList ids = clients_.keys();
    ids += authProcesses_.keys();
    ids += connecting_.keys();
    for (const QString& id : std::as_const(ids)) disconnect(id);
}

void ConnectorStore::disconnect(const QString& id) {
    // Goes first, so that a connect ended by the steps below no longer matches a current
    // generation and cannot overwrite the state set here.
    generations_.remove(id);
    if (const std::shared_ptr<ConnectorTask> connect = connecting_.take(id)) connect->cancel();
    if (oauth().refreshes.contains(id)) oauth().refreshes.take(id).task->cancel();
    if (MCPUpstream* client = clients_.take(id)) client->retire();
    if (tools_.remove(id)) emit toolsChanged();
    setStatus(id, Status::of(Status::Kind::disconnected));
    if (QProcess* process = authProcesses_.take(id)) {
        // A program that is not running will not emit finished, so it is deleted directly; a
        // running one is deleted once its termination is reported.
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->terminate();
        }
    }
    deny([&id](const ConnectorApproval& approval) { return approval.connector.id == id; });
}

void ConnectorStore::deny(const std::function<bool(const ConnectorApproval&)>& chosen) {
    // The ids are gathered before the first resolve, since ending an approval may change the list
    // being walked.
    QStringList ids;
    for (const ConnectorApproval& approval : std::as_const(pending_))
        if (chosen(approval)) ids.append(approval.id);
    for (const QString& id : std::as_const(ids)) resolve(id, false);
}

void ConnectorStore::setError(std::optional<QString> error) {
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
}

void ConnectorStore::setStatus(const QString& id, const Status& status) {
    // A missing entry is told apart from a stored one because a default Status reads as
    // disconnected: with a plain value() lookup, the first "disconnected" of an id would look
    // unchanged and never be stored or signalled.
    const auto found = status_.constFind(id);
    if (found != status_.constEnd() && *found == status) return;
    status_.insert(id, status);
    emit statusChanged();
}
