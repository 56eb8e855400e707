#include "localserver/LocalAPI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/BundleInfo.h"
#include "foundation/CommandBus.h"
#include "localserver/SecureToken.h"

namespace {

QString appVersion() {
    const QString version = BundleInfo::entry(QStringLiteral("CFBundleShortVersionString")).toString();
    return version.isEmpty() ? QStringLiteral("development") : version;
}

// The file's process has ended.
bool stale(const nlohmann::json& file) {
    const auto pid = file.find("pid");
    if (pid == file.end() || !pid->is_number_integer()) return false;
    const std::int64_t value = pid->get<std::int64_t>();
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return false;
    return ::kill(pid_t(value), 0) != 0 && errno == ESRCH;
}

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
      discovery_(QDir(dataDir).filePath(QLatin1String(fileName))) {}

void LocalAPI::listen(quint16 port) {
    if (token_.isEmpty()) {
        const std::optional<QByteArray> token = secureToken();
        if (!token)
            throw Failure(500, QStringLiteral("credential"),
                          QStringLiteral("Could not create the local API credential."));
        token_ = *token;
    }
    port_ = port;
    if (enabled_())
        publish();
    else
        removeDiscovery();
}

void LocalAPI::publish() {
    if (!port_) return;
    const nlohmann::json object = {{"version", 1},
                                   {"port", *port_},
                                   {"token", token_.toStdString()},
                                   {"pid", ::getpid()},
                                   {"app", appVersion().toStdString()}};
    const std::string text = object.dump();
    const QString folder = QFileInfo(discovery_).absolutePath();
    if (!QDir().mkpath(folder)) throw discoveryFailure("Could not create api.json.");
    const QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.api-") +
                                                   QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw discoveryFailure("Could not create api.json.");
    // Whatever happens below, the descriptor closes and no temporary file stays.
    struct Cleanup {
        int fd;
        const QByteArray& path;
        ~Cleanup() {
            ::close(fd);
            ::unlink(path.constData());
        }
    } cleanup{fd, temporary};
    // The file-creation mask may have taken bits from the mode.
    if (::fchmod(fd, 0600) != 0) throw discoveryFailure("Could not secure api.json permissions.");
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw discoveryFailure("Could not publish api.json.");
        written += std::size_t(wrote);
    }
    if (::fsync(fd) != 0) throw discoveryFailure("Could not publish api.json.");
    if (::rename(temporary.constData(), QFile::encodeName(discovery_).constData()) != 0)
        throw discoveryFailure("Could not publish api.json.");
    published_ = true;
}

void LocalAPI::removeDiscovery() {
    QFile file(discovery_);
    if (!file.open(QIODevice::ReadOnly)) {
        published_ = false;
        return;
    }
    const nlohmann::json content = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (!content.is_object()) {
        published_ = false;
        return;
    }
    const auto token = content.find("token");
    const bool ours = !token_.isEmpty() && token != content.end() && token->is_string() &&
                      token->get<std::string>() == token_.toStdString();
    if ((ours || stale(content)) && !QFile::remove(discovery_))
        errorToast(QStringLiteral("Local API discovery cleanup failed"),
                   QStringLiteral("Could not remove api.json. Its credential is no longer active."));
    published_ = false;
}

void LocalAPI::refreshDiscovery() {
    if (!port_) return;
    if (!enabled_()) return removeDiscovery();
    if (published_) return;
    try {
        publish();
    } catch (const std::exception&) {
        errorToast(QStringLiteral("Local API unavailable"),
                   QStringLiteral("Could not write api.json. Check the data folder permissions."));
    }
}

void LocalAPI::receive(const QByteArray&, const QHash<QString, QString>&, const QString&, const QString&,
                       const std::function<void(const MCPHTTPReply&)>& completion) {
    completion(MCPHTTPReply::of(404));
}
