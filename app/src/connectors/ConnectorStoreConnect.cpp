// Connecting: the one connect in flight per connector, the clients each transport gets with their
// secrets, the generation that drops what a superseded connect learns, and the user's test and
// sign-in actions.
#include "connectors/ConnectorStore.h"

#include "connectors/MCPHTTPUpstream.h"
#include "connectors/MCPStdioUpstream.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

const QString secretUnavailable = QStringLiteral("Connector secret is unavailable in the system keyring");

// A header or environment value of the connector, read from the keyring.
QString requiredSecret(SecretStore& keychain, const QString& account) {
    // An absent secret becomes an error here, so a client is not built with a header or variable
    // missing. Errors of the keyring itself pass through to runConnect.
    const std::optional<QString> secret = ConnectorStore::optionalSecret(keychain, account);
    if (!secret) throw MCPClientError::message(secretUnavailable);
    return *secret;
}

// The two sign-in kinds get a status of their own because ready reads it later to turn away
// callers that may not open a browser. Any other kind becomes a failure with the redacted text.
ConnectorStore::Status statusAfter(const MCPClientError& error, const QString& safeText) {
    using Kind = ConnectorStore::Status::Kind;
    if (error.kind == MCPClientError::Kind::NeedsSignIn) return ConnectorStore::Status::of(Kind::needsSignIn);
    if (error.kind == MCPClientError::Kind::NeedsClientID) return ConnectorStore::Status::of(Kind::needsClientID);
    return ConnectorStore::Status::failed(safeText);
}

}  // namespace

// The pointer leads into connectors_ and holds only until that list next changes; null means no
// such record.
const Connector* ConnectorStore::find(const QString& id) const {
    for (const Connector& connector : connectors_)
        if (connector.id == id) return &connector;
    return nullptr;
}

QString ConnectorStore::builtinURL(const QString& programsDir, BuiltinKind) {
    const QString path = QDir(programsDir).filePath(QLatin1String(gmailProgram));
    const QFileInfo program(path);
    // Checked on each call, so a missing or non-executable program gives a clear message before
    // any process is created.
    if (!program.isFile() || !program.isExecutable())
        throw MCPClientError::message(QStringLiteral("Gmail connector is not bundled in this build"));
    return path;
}

// Answers from the cheapest source that fits: a refusal, the connect in flight, the cached tools,
// and only then a new connect. The order matters, since the status of an id that is being
// connected says nothing yet about its outcome.
void ConnectorStore::ready(const QString& id, bool refresh, bool interactive, const std::optional<QString>& clientID,
                           MCPDone<QList<MCPToolDescriptor>> done) {
    const Connector* found = find(id);
    if (!found || !found->enabled)
        return done(MCPClientError::message(QStringLiteral("Connector is disabled or removed")));
    if (authProcesses_.contains(id))
        return done(MCPClientError::message(QStringLiteral("Connector authentication is still running")));
    // A caller that joins takes the outcome of the running connect as it was started; its own
    // refresh, interactive and clientID arguments have no effect.
    if (const std::shared_ptr<ConnectTask> running = connecting_.value(id)) return running->await(std::move(done));
    const Status current = status_.value(id);
    // Without a browser another attempt could not complete the sign-in, so background callers are
    // refused at once and the status in the row stays. Both states are answered as needing
    // sign-in.
    if (!interactive && (current.kind == Status::Kind::needsSignIn || current.kind == Status::Kind::needsClientID))
        return done(MCPClientError::needsSignIn());
    if (!refresh && current.kind == Status::Kind::connected && tools_.contains(id)) return done(tools_.value(id));

    // An existing generation is kept: test and signIn insert a fresh one just before they come
    // here, and afterReplacing has compared against it.
    if (!generations_.contains(id)) generations_.insert(id, QUuid::createUuid());
    const QUuid generation = generations_.value(id);
    // Read from the copy taken earlier, because the next line replaces the stored status with
    // connecting.
    const bool connectedAtStart = current.kind == Status::Kind::connected;
    setStatus(id, Status::of(Status::Kind::connecting));
    auto task = std::make_shared<ConnectTask>();
    // Registered before the work starts, so a second call for the same id joins this task and does
    // not start another.
    connecting_.insert(id, task);
    QPointer<ConnectorStore> self(this);
    // The caller that started the connect settles the store first; callers that joined see the
    // task's own outcome afterwards.
    task->await([self, id, generation, task, done](MCPResult<QList<MCPToolDescriptor>> outcome) {
        if (!self) return done(MCPClientError::cancelled());
        // False once disconnect has removed the generation or a newer sign-in has replaced it; the
        // outcome then reaches the caller but leaves the store's state alone.
        const bool current = self->generations_.value(id) == generation && self->generations_.contains(id);
        if (outcome.ok() && current) {
            self->tools_.insert(id, outcome.value());
            emit self->toolsChanged();
            self->setStatus(id, Status::connected(int(outcome.value().size())));
            // Removed before done runs, so a callback that calls ready again gets the cached list
            // and does not join a finished task. The comparison protects an entry that belongs to
            // a later connect.
            if (self->connecting_.value(id) == task) self->connecting_.remove(id);
            return done(outcome.value());
        }
        // A success that arrives too late is turned into an error, so the caller does not use
        // tools of a connection that has been dropped.
        const MCPClientError error =
            outcome.ok() ? MCPClientError::message(QStringLiteral("Connector disconnected")) : outcome.error();
        const QString text = self->safeError(error);
        if (current) {
            self->setStatus(id, statusAfter(error, text));
            if (self->tools_.remove(id)) emit self->toolsChanged();
            if (self->connecting_.value(id) == task) self->connecting_.remove(id);
            if (MCPUpstream* client = self->clients_.value(id)) {
                client->stop();
                // A command's client stays, stopped: its next start counts against its restart limit.
                if (qobject_cast<MCPHTTPUpstream*>(client)) {
                    // An HTTP client is discarded because its token callback carries the
                    // interactive flag and client ID of the connect that built it; the next
                    // connect builds one with its own values and freshly read secrets.
                    self->clients_.remove(id);
                    client->deleteLater();
                }
            }
        }
        // The two sign-in kinds survive so that the caller can react to them; all others are
        // flattened to a plain message, and the text is the redacted one.
        done(MCPClientError{error.kind == MCPClientError::Kind::NeedsSignIn ||
                                    error.kind == MCPClientError::Kind::NeedsClientID
                                ? error.kind
                                : MCPClientError::Kind::Message,
                            text});
    });
    runConnect(task, *found, generation, interactive, clientID, connectedAtStart);
}

void ConnectorStore::runConnect(const std::shared_ptr<ConnectTask>& task, const Connector& record,
                                const QUuid& generation, bool interactive, const std::optional<QString>& clientID,
                                bool connectedAtStart) {
    // The task always ends from the event loop: a disconnect that stops the client never runs the
    // connect's waiters inside itself, so whoever replaced the generation has taken it first.
    QPointer<ConnectorStore> self(this);
    const auto end = [self, task](MCPResult<QList<MCPToolDescriptor>> outcome) {
        // With the store gone there is no context object for the timer, so the task is finished on
        // the spot.
        if (!self) return task->finish(std::move(outcome));
        QTimer::singleShot(0, self, [task, outcome] { task->finish(outcome); });
    };
    if (task->isCancelled()) return end(MCPClientError::cancelled());
    // A client may still be here from a live connection being refreshed, or as a stopped command
    // client about to be started again.
    MCPUpstream* client = clients_.value(record.id);
    if (!client) {
        try {
            // makeClient reads the secrets before it constructs a client, so when it throws there
            // is nothing to delete and nothing has been registered. Both error types become the
            // task's outcome, which settles the status in ready.
            client = makeClient(record, generation, interactive, clientID);
        } catch (const MCPClientError& error) { return end(error); } catch (const KeychainStorageError& error) {
            return end(MCPClientError::other(error.text));
        }
        client->setParent(this);
        clients_.insert(record.id, client);
    }
    // The client can be deleted while initialize is still waiting for its answer, so the second
    // step looks at it through a guarded pointer.
    QPointer<MCPUpstream> upstream(client);
    const auto list = [upstream, end] {
        if (!upstream) return end(MCPClientError::cancelled());
        upstream->listTools([end](MCPResult<QList<MCPToolDescriptor>> tools) { end(std::move(tools)); });
    };
    // A connector that was connected has been initialized already, so a refresh only lists the
    // tools again.
    if (connectedAtStart) return list();
    client->initialize([end, list](MCPResult<std::monostate> initialized) {
        if (!initialized.ok()) return end(initialized.error());
        list();
    });
}

MCPUpstream* ConnectorStore::makeClient(const Connector& record, const QUuid& generation, bool interactive,
                                        const std::optional<QString>& clientID) {
    const QString id = record.id;
    if (const auto* http = std::get_if<Connector::Http>(&record.transport)) {
        const QUrl url(http->url, QUrl::StrictMode);
        // An address without a scheme can parse as a valid relative URL, so validity alone is not
        // enough: "example.com/mcp" has neither scheme nor host and is refused.
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            throw MCPClientError::message(QStringLiteral("Invalid connector URL"));
        MCPHTTPUpstream::Headers headers;
        for (auto ref = record.secretRefs.cbegin(); ref != record.secretRefs.cend(); ++ref) {
            // Keys without one of these prefixes are header names. The "env:" and "oauth:" entries
            // share the map but must not be sent to the server as headers.
            if (ref.key().startsWith(QLatin1String("env:")) || ref.key().startsWith(QLatin1String("oauth:"))) continue;
            headers.append({ref.key().toUtf8(), requiredSecret(*keychain_, ref.value()).toUtf8()});
        }
        auto* client = new MCPHTTPUpstream(url, headers);
        if (std::holds_alternative<Connector::OAuth>(record.auth)) {
            QPointer<ConnectorStore> self(this);
            // Decoding the address (QUrl::toString) would turn "%20" into a space that discovery refuses.
            const QString resource = http->url;
            // The callback keeps this connect's generation, interactive flag and client ID for as
            // long as the client lives, so later token requests run under the same terms as the
            // connect that built it.
            client->bearer = [self, id, generation, resource, interactive,
                              clientID](bool force, std::optional<QByteArray> challenge,
                                        MCPDone<std::optional<QString>> done) {
                if (!self) return done(MCPClientError::cancelled());
                const std::optional<QString> text =
                    challenge ? std::optional<QString>(QString::fromUtf8(*challenge)) : std::nullopt;
                self->bearer(id, generation, resource, force, text, interactive, clientID, std::move(done));
            };
        }
        return client;
    }
    MCPStdioUpstream* client = nullptr;
    if (const auto* stdio = std::get_if<Connector::Stdio>(&record.transport)) {
        QHash<QString, QString> env;
        for (auto entry = stdio->env.cbegin(); entry != stdio->env.cend(); ++entry)
            env.insert(entry.key(), entry.value());
        // Secrets go in after the plain values, so a secret wins where both name the same
        // variable. mid(4) cuts the prefix: "env:API_TOKEN" sets API_TOKEN.
        for (auto ref = record.secretRefs.cbegin(); ref != record.secretRefs.cend(); ++ref)
            if (ref.key().startsWith(QLatin1String("env:")))
                env.insert(ref.key().mid(4), requiredSecret(*keychain_, ref.value()));
        client = new MCPStdioUpstream(stdio->command, stdio->args, env);
    } else {
        // Neither HTTP nor a command leaves the builtin transport. Its program runs here without
        // arguments, whereas the sign-in run passes "auth".
        const auto& builtin = std::get<Connector::Builtin>(record.transport);
        client = new MCPStdioUpstream(builtinURL(programsDir_, builtin.kind), {}, {});
    }
    QPointer<ConnectorStore> self(this);
    // The client stays registered when its program goes away. As the status is then failed and not
    // connected, the next ready call passes the cache check and initializes the same client again.
    client->onDisconnect = [self, id](const QString& reason) {
        if (!self) return;
        self->setStatus(id, Status::failed(reason));
        if (self->tools_.remove(id)) emit self->toolsChanged();
    };
    return client;
}

// Exactly one of next and stopped runs. The outcome of the replaced connect is ignored, since only
// its end matters: the new connect must not overlap with it. If disconnect removed the generation
// meanwhile, the lookup gives a null id, which differs from any created one, and stopped runs.
void ConnectorStore::afterReplacing(const QString& id, const std::shared_ptr<ConnectTask>& replaced,
                                    const QUuid& generation, std::function<void()> next,
                                    std::function<void()> stopped) {
    QPointer<ConnectorStore> self(this);
    const auto goOn = [self, id, generation, next, stopped] {
        if (!self || self->generations_.value(id) != generation) return stopped();
        next();
    };
    if (!replaced) return goOn();
    replaced->await([goOn](const MCPResult<QList<MCPToolDescriptor>>&) { goOn(); });
}

void ConnectorStore::test(const QString& id, bool refresh, std::function<void()> done) {
    // The callback is optional, and calling an empty std::function would throw.
    const auto finished = [done] {
        if (done) done();
    };
    QPointer<ConnectorStore> self(this);
    const auto connect = [self, id, refresh, finished] {
        if (!self) return finished();
        self->ready(id, refresh, true, std::nullopt,
                    [finished](const MCPResult<QList<MCPToolDescriptor>>&) { finished(); });
    };
    const Connector* found = find(id);
    // Other connectors need no browser, so they can go through ready with their present client. An
    // OAuth connector is torn down first, even without refresh, because an existing client might
    // have been built with the browser forbidden.
    if (!found || !std::holds_alternative<Connector::OAuth>(found->auth)) return connect();
    // Fetched before disconnect, which takes the task out of the map; afterwards there would be
    // nothing left to wait for.
    const std::shared_ptr<ConnectTask> replaced = connecting_.value(id);
    disconnect(id);
    const QUuid generation = QUuid::createUuid();
    // disconnect has just removed the old generation. This new one lets afterReplacing notice if
    // another action takes over during the wait.
    generations_.insert(id, generation);
    afterReplacing(id, replaced, generation, connect, finished);
}

void ConnectorStore::signIn(const QString& id, const std::optional<QString>& clientID, std::function<void()> done) {
    const auto finished = [done] {
        if (done) done();
    };
    // Fetched before signing out, so that a connect in flight can still be waited for.
    const std::shared_ptr<ConnectTask> replaced = connecting_.value(id);
    signOut(id);
    // Sign-out ends in needsSignIn when it worked. Any other status means it failed, so no connect
    // is started and only the callback runs.
    if (status_.value(id).kind != Status::Kind::needsSignIn) return finished();
    const QUuid generation = QUuid::createUuid();
    generations_.insert(id, generation);
    QPointer<ConnectorStore> self(this);
    afterReplacing(
        id, replaced, generation,
        [self, id, clientID, finished] {
            // Passing interactive as true is what gets past the needsSignIn refusal in ready; the
            // typed client ID travels on to the client's token callback.
            self->ready(id, true, true, clientID,
                        [finished](const MCPResult<QList<MCPToolDescriptor>>&) { finished(); });
        },
        finished);
}
