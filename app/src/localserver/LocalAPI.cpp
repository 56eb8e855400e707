/*
 * Keeps the discovery file in step with the port and the switch, and screens requests before they
 * reach the routes. listen makes the token and records the port before it publishes, since the
 * file carries both; refreshDiscovery later writes or withdraws the file, with published_ sparing
 * a rewrite. A request passes the checks in receive, is queued to handle, becomes a Request there
 * and goes on to route. Failures thrown along that way are turned into JSON replies by reply.
 */
#include "localserver/LocalAPI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agents/AgentStore.h"
#include "bridge/CoreError.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/BundleInfo.h"
#include "foundation/CommandBus.h"
#include "foundation/OutsideJson.h"
#include "lanes/LaneStore.h"
#include "localserver/LocalAPIInbox.h"
#include "localserver/LocalAPIRoutines.h"
#include "localserver/SecureToken.h"
#include "mcpinterface/MCPRedaction.h"

namespace {

// The file's process has ended.
bool stale(const nlohmann::json& file) {
    // A file without a usable process id is not called stale, so removeDiscovery deletes it only
    // when its token matches.
    const auto pid = file.find("pid");
    if (pid == file.end() || !pid->is_number_integer()) return false;
    const std::int64_t value = pid->get<std::int64_t>();
    // kill reads zero and negative values as process groups, and a larger number could be cut down
    // to another process's id: 4294967297 would become 1 in a 32-bit pid_t.
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return false;
    // Signal 0 delivers nothing and only asks whether the process exists. A refusal for lack of
    // permission still means it is alive, so ESRCH alone counts as ended.
    return ::kill(pid_t(value), 0) != 0 && errno == ESRCH;
}

// listen lets these failures through to its caller, while refreshDiscovery catches them and shows
// a toast instead.
LocalAPI::Failure discoveryFailure(const char* message) {
    return LocalAPI::Failure(500, QStringLiteral("discovery"), QString::fromUtf8(message));
}

}  // namespace

void LocalAPI::errorToast(const QString& title, const QString& body) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast), QVariant::fromValue(ToastCenter::Toast::make(
                                                                    title, body, ToastCenter::Toast::Kind::error)));
}

LocalAPI::LocalAPI(QString dataDir, std::function<bool()> enabled)
    : enabled_(enabled ? std::move(enabled) : std::function<bool()>(&AppSettings::localAPIValue)),
      discovery_(QDir(dataDir).filePath(QLatin1String(fileName))) {
    started_.start();
    // The library is initialised once per process; its comparison works whatever this answers.
    [[maybe_unused]] const int initialised = sodium_init();
}

QString LocalAPI::version() {
    const QString version = BundleInfo::entry(QStringLiteral("CFBundleShortVersionString")).toString();
    return version.isEmpty() ? QStringLiteral("development") : version;
}

void LocalAPI::attach(LaneStore* store, CoreClient* client) {
    store_ = store;
    client_ = client;
}

void LocalAPI::attachAgents(AgentStore* agents) { agents_ = agents; }

void LocalAPI::attachRoutines(LocalAPIRoutines* routines) { routines_ = routines; }

void LocalAPI::attachInbox(LocalAPIInbox* inbox) { inbox_ = inbox; }

void LocalAPI::listen(quint16 port) {
    // A second listen keeps the token, so clients that already hold it can go on using it when
    // only the port changes.
    if (token_.isEmpty()) {
        const std::optional<QByteArray> token = secureToken();
        if (!token)
            throw Failure(500, QStringLiteral("credential"),
                          QStringLiteral("Could not create the local API credential."));
        token_ = *token;
    }
    // Set before publishing because publish returns at once without a port. It also stays set when
    // publish throws, which lets refreshDiscovery try again later.
    port_ = port;
    if (enabled_())
        publish();
    else
        removeDiscovery();
}

// The text goes to a temporary file that is then renamed over api.json, so a reader finds either
// the former content or the whole new one, never a half-written file.
void LocalAPI::publish() {
    if (!port_) return;
    // removeDiscovery reads two of these back: the token to recognise this run's file, and the pid
    // to see whether another run has ended.
    const nlohmann::json object = {{"version", 1},
                                   {"port", *port_},
                                   {"token", token_.toStdString()},
                                   {"pid", ::getpid()},
                                   {"app", version().toStdString()}};
    const std::string text = object.dump();
    const QString folder = QFileInfo(discovery_).absolutePath();
    if (!QDir().mkpath(folder)) throw discoveryFailure("Could not create api.json.");
    // The temporary file sits beside api.json because a rename is atomic only within one file
    // system.
    const QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.api-") +
                                                   QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The file holds the token, so it is readable by the owner alone from the moment it exists.
    // O_EXCL and O_NOFOLLOW refuse a name or link already there, and O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw discoveryFailure("Could not create api.json.");
    // Whatever happens below, the descriptor closes and no temporary file stays.
    struct Cleanup {
        int fd;
        const QByteArray& path;
        // After a successful rename the temporary name no longer exists, so the unlink finds
        // nothing and api.json stays.
        ~Cleanup() {
            ::close(fd);
            ::unlink(path.constData());
        }
    } cleanup{fd, temporary};
    // The file-creation mask may have taken bits from the mode.
    if (::fchmod(fd, 0600) != 0) throw discoveryFailure("Could not secure api.json permissions.");
    // One write may take only part of the text: if 100 of 150 bytes go out, the next round offers
    // the last 50. An interrupted call is repeated, and a result of zero counts as failure so the
    // loop cannot spin.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw discoveryFailure("Could not publish api.json.");
        written += std::size_t(wrote);
    }
    // The content must reach the disk before the rename, or a crash could leave api.json naming an
    // incomplete file.
    if (::fsync(fd) != 0) throw discoveryFailure("Could not publish api.json.");
    if (::rename(temporary.constData(), QFile::encodeName(discovery_).constData()) != 0)
        throw discoveryFailure("Could not publish api.json.");
    // Reached only after the rename succeeded; while this is false, refreshDiscovery tries to
    // publish again.
    published_ = true;
}

void LocalAPI::removeDiscovery() {
    QFile file(discovery_);
    // This is also the ordinary case of no file being there, so it raises no toast.
    if (!file.open(QIODevice::ReadOnly)) {
        published_ = false;
        return;
    }
    const nlohmann::json content = OutsideJson::parse(file.readAll(), false);
    file.close();
    // Content that is not a JSON object cannot be tied to any run, so the file is left where it
    // is.
    if (!content.is_object()) {
        published_ = false;
        return;
    }
    const auto token = content.find("token");
    // Before the first listen the token is empty; without the first test, a file with an empty
    // token would pass as this run's.
    const bool ours = !token_.isEmpty() && token != content.end() && token->is_string() &&
                      token->get<std::string>() == token_.toStdString();
    // The removal is attempted only for this run's file or an ended run's, so the toast appears
    // only when such a removal fails.
    if ((ours || stale(content)) && !QFile::remove(discovery_))
        errorToast(QStringLiteral("Local API discovery cleanup failed"),
                   QStringLiteral("Could not remove api.json. Its credential is no longer active."));
    published_ = false;
}

void LocalAPI::refreshDiscovery() {
    if (!port_) return;
    if (!enabled_()) return removeDiscovery();
    // A changed port does not come through here: listen calls publish directly, whatever this flag
    // says.
    if (published_) return;
    try {
        publish();
    } catch (const std::exception&) {
        errorToast(QStringLiteral("Local API unavailable"),
                   QStringLiteral("Could not write api.json. Check the data folder permissions."));
    }
}

std::optional<LocalAPI::Failure> LocalAPI::authorization(const QHash<QString, QString>& headers, bool enabled,
                                                         const QByteArray& token) {
    // Tested before the token, so a switched-off API answers 403 even to a correct one.
    if (!enabled)
        return Failure(403, QStringLiteral("disabled"), QStringLiteral("The local API is disabled in Settings."));
    // A missing header and a wrong token share this one answer, so the caller cannot tell which it
    // was.
    const Failure unauthorized(401, QStringLiteral("unauthorized"),
                               QStringLiteral("A valid local API bearer token is required."));
    // The lookup is case-sensitive, so header names must arrive in lower case.
    const auto header = headers.constFind(QStringLiteral("authorization"));
    // With an empty token the expected text would be just "Bearer ", which anyone could send.
    if (token.isEmpty() || header == headers.cend()) return unauthorized;
    const QByteArray given = header->toUtf8();
    // The lengths are compared first because sodium_memcmp reads the same number of bytes from
    // both sides; a shorter header would be read past its end.
    const QByteArray expected = "Bearer " + token;
    // Compared in time that does not tell how much of the token was right.
    if (given.size() != expected.size() ||
        sodium_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return unauthorized;
    return std::nullopt;
}

// Rethrows the stored error to sort it by type, so the pointer must not be null. Failure has to be
// caught before std::exception, its base class, or its status and slug would be lost.
MCPHTTPReply LocalAPI::reply(const std::exception_ptr& error) {
    const auto answer = [](int status, const QString& slug, const QString& message) {
        return MCPHTTPReply{status, nlohmann::json{{"error", slug.toStdString()}, {"message", message.toStdString()}},
                            std::nullopt};
    };
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return answer(failure.status, failure.slug, QString::fromUtf8(failure.what()));
    } catch (const std::exception& other) {
        // Unlike a Failure's message, this text was not written for the client, so it passes
        // through redaction first.
        return answer(500, QStringLiteral("operation_failed"), MCPRedaction::redact(QString::fromUtf8(other.what())));
    } catch (const CoreError& core) {
        return answer(500, QStringLiteral("operation_failed"), MCPRedaction::redact(core.errorDescription()));
    } catch (...) { return answer(500, QStringLiteral("operation_failed"), QStringLiteral("The operation failed.")); }
}

void LocalAPI::receive(const MCPHTTPRequest& request, const Completion& completion) {
    const QHash<QString, QString>& headers = request.headers;
    // Comes first, so a caller without the token learns nothing from the body checks.
    if (const std::optional<Failure> refusal = authorization(headers, enabled_(), token_))
        return completion(reply(std::make_exception_ptr(*refusal)));
    // The limit itself is allowed: 262144 bytes pass and 262145 are refused.
    if (request.body.size() > bodyLimit)
        return completion(reply(std::make_exception_ptr(
            Failure(400, QStringLiteral("body_too_large"), QStringLiteral("JSON bodies must not exceed 256 KB.")))));
    if (request.method == QLatin1String("POST")) {
        const auto header = headers.constFind(QStringLiteral("content-type"));
        // Only the part before the first semicolon counts, without regard to case:
        // "Application/JSON; charset=utf-8" passes. A missing header gives an empty list and is
        // refused.
        const QStringList parts = header == headers.cend() ? QStringList() : header->split(u';', Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().trimmed().toLower() != QLatin1String("application/json"))
            return completion(reply(std::make_exception_ptr(Failure(
                400, QStringLiteral("content_type"), QStringLiteral("POST requests require application/json.")))));
    }
    // The request and completion are captured by value because the caller's references may be gone
    // by then. If this object is destroyed first, Qt drops the queued call and the completion does
    // not run.
    QMetaObject::invokeMethod(this, [this, request, completion] { handle(request, completion); }, Qt::QueuedConnection);
}

namespace {

LocalAPI::Failure queryFailure() {
    return LocalAPI::Failure(400, QStringLiteral("query"), QStringLiteral("Query parameters need one value each."));
}

// One value per name; an item without "=" or a name seen before is refused.
QHash<QString, QString> queryItems(const QUrl& url) {
    QHash<QString, QString> items;
    if (!url.hasQuery()) return items;
    // Splitting happens while the text is still encoded, so "q=a%26b" remains one item with the
    // value "a&b".
    for (const QString& item : url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
        // The first "=" divides name from value, so "a=b=c" gives "a" the value "b=c".
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0) throw queryFailure();
        // Decoded before the duplicate check, so two spellings of one name count as the same. A
        // "+" stays a plus and does not become a space.
        const QString name = QUrl::fromPercentEncoding(item.first(equals).toUtf8());
        if (items.contains(name)) throw queryFailure();
        items.insert(name, QUrl::fromPercentEncoding(item.sliced(equals + 1).toUtf8()));
    }
    return items;
}

}  // namespace

void LocalAPI::handle(const MCPHTTPRequest& received, const Completion& completion) {
    // The completion runs once, whichever way the request ends.
    auto answered = std::make_shared<bool>(false);
    // Copies of this function share the flag through the pointer, so a route may pass them on and
    // still only the first answer counts.
    const Completion once = [answered, completion](const MCPHTTPReply& answer) {
        // The flag is set before the completion runs, so an exception from the completion that
        // reaches the catch below does not cause a second reply.
        if (std::exchange(*answered, true)) return;
        completion(answer);
    };
    try {
        static const auto noBody = std::make_shared<const Body>(Body::object());
        Request request;
        request.method = received.method;
        // Read on the listener's thread, its depth checked before it was parsed.
        if (received.json.kind == MCPHTTPBody::Kind::tooDeep)
            throw Failure(
                400, QStringLiteral("malformed"),
                QStringLiteral("JSON bodies must not nest deeper than %1 levels.").arg(OutsideJson::maximumDepth));
        request.document = received.json.kind == MCPHTTPBody::Kind::empty ? noBody : received.json.value;
        // Request::body() dereferences the pointer unchecked, so a missing document must stop
        // here, as must arrays and plain values.
        if (!request.document || !request.document->is_object())
            throw Failure(400, QStringLiteral("malformed"), QStringLiteral("Expected a JSON object."));
        // The target holds only path and query; the fixed scheme and host just give QUrl a
        // complete address to parse.
        const QUrl url(QStringLiteral("http://127.0.0.1") + received.target);
        request.path = url.path(QUrl::FullyDecoded);
        request.query = queryItems(url);
        // Checked again because the switch or the port may have changed while the request waited
        // in the event queue.
        if (!serving()) throw Failure(403, QStringLiteral("disabled"), QStringLiteral("The local API is disabled."));
        // The catch below covers only what route throws before returning; work it leaves for later
        // must report its errors through the completion.
        route(request, once);
    } catch (...) { once(reply(std::current_exception())); }
}
