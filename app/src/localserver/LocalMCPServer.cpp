/*
 * Runs the loopback HTTP endpoint that serves both the local API and the MCP tools. listen() binds
 * a port and publishes it to the local API; receive() then checks address, host and origin before
 * passing a request to the API or to receiveMCP(). endpoint() issues a URL with a fresh token tied
 * to one lane, and revoke() withdraws it. The MCP path accepts a request only while its token is
 * registered, tools are enabled and the lane is still a thread session. port_ tells whether
 * requests are served, while listener_ tells whether a listener was already started.
 */
#include "localserver/LocalMCPServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>
#include <sodium.h>

#include "connectors/ConnectorStore.h"
#include "delegation/DelegationStore.h"
#include "foundation/AppSettings.h"
#include "foundation/QVTrace.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "localserver/MCPHTTPListener.h"
#include "localserver/SecureToken.h"

namespace {

// Credentials are filed under this hash, so a lookup compares digests. The stored token is then
// compared separately with sameText().
QByteArray digest(const QByteArray& token) { return QCryptographicHash::hash(token, QCryptographicHash::Sha256); }

// Equal in time that does not depend on where two texts of one length differ.
bool sameText(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace

// Each option left empty falls back to the application's own: the settings value, the shared
// connector store, and a new LocalAPI on the data folder.
LocalMCPServer::LocalMCPServer(const QString& dataDir, Options options, QObject* parent)
    : MCPServer(parent), toolsEnabled_(options.toolsEnabled ? std::move(options.toolsEnabled)
                                                            : std::function<bool()>(&AppSettings::kelvaranToolsValue)),
      connectors_(options.connectors ? options.connectors : &ConnectorStore::shared()),
      localAPI_(options.localAPI ? std::move(options.localAPI) : std::make_unique<LocalAPI>(dataDir)),
      limits_(options.limits) {
    // The library is initialised once per process; its comparison works whatever this answers.
    [[maybe_unused]] const int initialised = sodium_init();
}

LocalMCPServer::LocalMCPServer(const QString& dataDir, QObject* parent) : LocalMCPServer(dataDir, Options{}, parent) {}

// The observers go first, so a late signal can't call into a half-destroyed server. The listener
// is deleted here because QObject would otherwise delete it as a child only after this object's
// members are gone.
LocalMCPServer::~LocalMCPServer() {
    for (const QMetaObject::Connection& observer : std::as_const(observers_)) disconnect(observer);
    delete listener_.data();
}

// May be called again: the store pointers are replaced on each call, while a running listener and
// existing observers are kept. Without startListener only the pointers are set, and the first
// endpoint() call starts listening.
void LocalMCPServer::attach(LaneStore* store, DelegationStore* delegations, AppSettings* settings, bool startListener) {
    store_ = store;
    delegations_ = delegations;
    localAPI_->attach(store, store ? store->client() : nullptr);
    if (!startListener) return;
    if (!listener_) {
        // A failed start is shown to the user and does not propagate, so the observers below are
        // still connected.
        try {
            listen();
        } catch (const std::exception& error) {
            LocalAPI::errorToast(QStringLiteral("Local API unavailable"), QString::fromUtf8(error.what()));
        }
    }
    // Connecting again would make each signal run its handler twice.
    if (!observers_.isEmpty()) return;
    if (QCoreApplication* application = QCoreApplication::instance())
        observers_.append(connect(application, &QCoreApplication::aboutToQuit, this, &LocalMCPServer::shutdown));
    if (settings)
        observers_.append(
            connect(settings, &AppSettings::preferencesChanged, this, [this] { localAPI_->refreshDiscovery(); }));
}

// The published port and discovery data are withdrawn before the listener stops, so clients are
// not pointed at a closed port.
void LocalMCPServer::shutdown() {
    localAPI_->clearPort();
    localAPI_->removeDiscovery();
    if (listener_) listener_->stop();
}

// Either leaves a listener with its port published, or undoes its steps and throws. endpoint()
// lets the exception through, while attach() turns it into a toast.
void LocalMCPServer::listen() {
    auto* listener = new MCPHTTPListener(
        [server = QPointer<LocalMCPServer>(this)](const MCPHTTPRequest& request, MCPHTTPListener::Reply reply) {
            if (!server) return reply(MCPHTTPReply::of(503));
            server->receive(request, std::move(reply));
        },
        limits_, this);
    quint16 port = 0;
    try {
        port = listener->listen();
    } catch (...) {
        // listener_ has not been set yet, so after this failure a later call can try again.
        delete listener;
        throw;
    }
    listener_ = listener;
    port_ = port;
    connect(listener, &MCPHTTPListener::failed, this, &LocalMCPServer::listenerFailed);
    try {
        localAPI_->listen(port);
    } catch (const LocalAPI::Failure& failure) {
        // The port is open but the API could not take it, so everything done so far is undone, and
        // the failure is rethrown as the error type used by the MCP side.
        localAPI_->clearPort();
        localAPI_->removeDiscovery();
        delete listener_.data();
        port_.reset();
        throw MCPServerError(failure.what());
    }
    QVTrace::event("mcp.listen", [port] { return QStringLiteral("127.0.0.1:%1").arg(port); });
}

void LocalMCPServer::listenerFailed() {
    // An empty port means the failure was already handled, so a repeated signal shows no second
    // message.
    if (!port_) return;
    // The listener stays: nothing starts another one during this run.
    port_.reset();
    // With port_ empty, receive() answers 404 and endpoint() throws, because the listener that
    // remains keeps it from calling listen() again.
    localAPI_->clearPort();
    localAPI_->removeDiscovery();
    LocalAPI::errorToast(QStringLiteral("Ormiva tools disconnected"),
                         QStringLiteral("The local MCP listener failed. Restart Ormiva to reconnect agent tools."));
}

// Each call issues a new token, even for a lane that already has one, and earlier tokens stay
// valid until revoked. The token goes into the URL unescaped, so it must consist of characters a
// query carries unchanged.
QString LocalMCPServer::endpoint(const QString& laneId) {
    if (!listener_) listen();
    if (!port_) throw MCPServerError(notReady);
    const std::optional<QByteArray> token = secureToken();
    if (!token) throw MCPServerError(noCredential);
    credentials_.insert(digest(*token), {*token, laneId});
    return QStringLiteral("http://127.0.0.1:%1/mcp?token=").arg(*port_) + QString::fromLatin1(*token);
}

// Takes the URLs that endpoint() returned. Malformed addresses, those without a token and unknown
// tokens are skipped, so revoking the same endpoint twice does no harm.
void LocalMCPServer::revoke(const QStringList& endpoints) {
    for (const QString& address : endpoints) {
        const QUrl url(address);
        if (!url.isValid() || !url.hasQuery()) continue;
        const QString value = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        if (value.isEmpty()) continue;
        const QByteArray token = value.toUtf8();
        const auto found = credentials_.constFind(digest(token));
        if (found == credentials_.cend() || !sameText(found->token, token)) continue;
        // Cancelling works on the lane, not on the single token, so it needs the lane id from the
        // entry before that is erased.
        connectors_->cancel(found->laneId);
        credentials_.erase(found);
    }
}

// Says only which lane the token was issued for. Whether that lane still exists is a separate
// question, answered by sessionLane().
std::optional<QString> LocalMCPServer::credentialLane(const QByteArray& token) const {
    const auto found = credentials_.constFind(digest(token));
    if (found == credentials_.cend() || !sameText(found->token, token)) return std::nullopt;
    return found->laneId;
}

Lane* LocalMCPServer::sessionLane(const QString& laneId) const { return store_ ? store_->mcpSession(laneId) : nullptr; }

bool LocalMCPServer::validFor(const QByteArray& token, const QString& laneId) const {
    // An unknown token gives an empty optional, which equals no lane id, so a revoked token fails
    // here even if the lane is still open.
    if (!toolsEnabled_() || credentialLane(token) != laneId) return false;
    const Lane* lane = sessionLane(laneId);
    return lane && lane->kind() == Lane::Kind::thread;
}

void LocalMCPServer::receive(const MCPHTTPRequest& request, Completion completion) {
    if (!port_) return completion(MCPHTTPReply::of(404));
    const QString authority = QStringLiteral("127.0.0.1:%1").arg(*port_);
    const QUrl url(QStringLiteral("http://") + authority + request.target, QUrl::StrictMode);
    if (!url.isValid()) return completion(MCPHTTPReply::of(404));
    const QString path = url.path(QUrl::FullyDecoded);
    // The prefix is tested with its trailing slash, so "/api/v1/sessions" belongs to the API but
    // "/api/v10" does not.
    const bool api = path == QLatin1String("/api/v1") || path.startsWith(QLatin1String("/api/v1/"));
    if (!api && path != QLatin1String("/mcp")) return completion(MCPHTTPReply::of(404));
    if (request.headers.value(QStringLiteral("host")) != authority) return completion(MCPHTTPReply::of(403));
    // A missing origin is accepted, since programs other than browsers usually send none. One that
    // is present must be this server's own, which keeps out pages from other sites.
    if (const auto origin = request.headers.constFind(QStringLiteral("origin"));
        origin != request.headers.cend() && *origin != QStringLiteral("http://") + authority)
        return completion(MCPHTTPReply::of(403));
    if (api) return localAPI_->receive(request, completion);
    receiveMCP(request, request.target, std::move(completion));
}

// The token is settled before the version, method and content type are looked at, so a caller
// without a valid one gets 401 whatever else is wrong with the request.
void LocalMCPServer::receiveMCP(const MCPHTTPRequest& request, const QString& target, Completion completion) {
    const QUrl url(QStringLiteral("http://127.0.0.1") + target, QUrl::StrictMode);
    const QStringList queryTokens = QUrlQuery(url).allQueryItemValues(QStringLiteral("token"), QUrl::FullyDecoded);
    // With several tokens in the query it would be unclear which one counts, so the request is
    // refused.
    if (queryTokens.size() > 1) return completion(MCPHTTPReply::of(401));
    std::optional<QByteArray> token;
    if (!queryTokens.isEmpty()) token = queryTokens.first().toUtf8();
    if (const auto authorization = request.headers.constFind(QStringLiteral("authorization"));
        authorization != request.headers.cend()) {
        if (!authorization->startsWith(QLatin1String("Bearer "))) return completion(MCPHTTPReply::of(401));
        // Skips the seven characters of "Bearer ", so "Bearer abc" gives "abc". If the query has a
        // token as well, the two must be equal.
        const QByteArray bearer = authorization->mid(7).toUtf8();
        if (token && !sameText(*token, bearer)) return completion(MCPHTTPReply::of(401));
        if (!token) token = bearer;
    }
    if (!toolsEnabled_() || !token) return completion(MCPHTTPReply::of(401));
    const std::optional<QString> laneId = credentialLane(*token);
    if (!laneId) return completion(MCPHTTPReply::of(401));
    const Lane* lane = sessionLane(*laneId);
    if (!lane || lane->kind() != Lane::Kind::thread) return completion(MCPHTTPReply::of(401));
    // The version header is optional; only a value different from the supported one is refused.
    if (const auto version = request.headers.constFind(QStringLiteral("mcp-protocol-version"));
        version != request.headers.cend() && *version != QLatin1String(protocolVersion))
        return completion(MCPHTTPReply::of(400));
    if (request.method != QLatin1String("POST")) return completion(MCPHTTPReply::of(405));
    const QString contentType = request.headers.value(QStringLiteral("content-type"));
    // Parameters after the semicolon are ignored: "application/json; charset=utf-8" is judged by
    // its first part. An empty header gives no parts, which is tested before first() is used.
    const QStringList parts = contentType.split(u';', Qt::SkipEmptyParts);
    if (parts.isEmpty() ||
        MCPHTTPRequestReader::trimmedBlanks(parts.first()).toLower() != QLatin1String("application/json"))
        return completion(MCPHTTPReply::of(415));
    // The request was authorised above, but its work may finish later. This lets the dispatcher
    // ask again whether the server exists, the token is still registered and the lane is still
    // open. It owns copies, because the locals are gone by then.
    auto valid = [server = QPointer<LocalMCPServer>(this), token = *token, laneId = *laneId] {
        return server && server->validFor(token, laneId);
    };
    dispatch(request.json, *laneId, valid, [completion](std::optional<nlohmann::json> reply) {
        // A message that calls for no answer is acknowledged with 202 instead of a JSON body.
        if (!reply) return completion(MCPHTTPReply::of(202));
        completion({200, std::move(reply), std::nullopt});
    });
}
