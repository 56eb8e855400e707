/*
 * Keeps a symbolic link in the home folder that points at the bundled command line program, and
 * works out advice about the login shell's PATH. refresh() compares the link's text with the
 * program's path on each call, but starts the PATH check only once, on another thread, and passes
 * its result to pathHintFor(). install() replaces the link through a FileManager and reports the
 * outcome as a toast. The results are cached in members, and the change signals are sent only when
 * there is something new to show.
 */
#include "localserver/LocalCLI.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "design/ToastCenter.h"
#include "foundation/CommandBus.h"
#include "lanes/OffMainThread.h"
#include "localserver/LocalAPI.h"

namespace {

constexpr std::uint32_t pathCheckSeconds = 5;
// This must stay the same as the text printed by pathCommand(), or pathHintFor() finds no line and
// reports a failed check.
const QString marker = QStringLiteral("QV_PATH=");

[[noreturn]] void throwSystemError(int error) { throw std::runtime_error(std::strerror(error)); }

// The text of a symbolic link itself, without following it; none when the path is no link.
std::optional<QString> linkText(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(encoded.constData(), buffer.data(), buffer.size());
    // readlink adds no terminating zero, so its length decides where the text ends. A result that
    // fills all 4096 bytes may have been cut off and is treated as no link.
    if (length < 0 || length >= buffer.size()) return std::nullopt;
    return QFile::decodeName(buffer.left(length));
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    // Directories can carry the execute permission too, so that alone is not enough.
    return info.isFile() && info.isExecutable();
}

void toast(const QString& title, const QString& body, ToastCenter::Toast::Kind kind) {
    CommandBus::shared().post(QLatin1String(CommandBus::toast),
                              QVariant::fromValue(ToastCenter::Toast::make(title, body, kind)));
}

}  // namespace

// Creates the path one level at a time from the root: "/h/.local/bin" makes "/h", then
// "/h/.local", then "/h/.local/bin". The path must be absolute, because a slash is put before the
// first component in any case.
void LocalCLI::FileManager::createFolders(const QString& path) const {
    QString made;
    for (const QString& component : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + component;
        if (::mkdir(QFile::encodeName(made).constData(), 0755) != 0 && errno != EEXIST) throwSystemError(errno);
    }
    // mkdir reports EEXIST for an ordinary file as well, which the loop lets pass, so the final
    // path is checked here.
    if (!QFileInfo(path).isDir()) throwSystemError(ENOTDIR);
}

void LocalCLI::FileManager::remove(const QString& path) const {
    if (::unlink(QFile::encodeName(path).constData()) != 0) throwSystemError(errno);
}

void LocalCLI::FileManager::createLink(const QString& target, const QString& path) const {
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        throwSystemError(errno);
}

LocalCLI::LocalCLI(QObject* parent)
    : LocalCLI(QDir::homePath(),
               QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libexec/ormiva/ormiva")), parent) {
}

// bundled_ is computed from the member helper_, since the parameter has been moved from by then.
// This relies on helper_ being declared before bundled_. installed_ stays false until refresh() or
// install() runs.
LocalCLI::LocalCLI(QString home, QString helper, QObject* parent)
    : QObject(parent), home_(std::move(home)), helper_(std::move(helper)), bundled_(isExecutableFile(helper_)) {}

QString LocalCLI::linkFolder() const { return home_ + QStringLiteral("/.local/bin"); }
QString LocalCLI::link() const { return linkFolder() + QStringLiteral("/ormiva"); }

void LocalCLI::setInstalled(bool installed) {
    if (installed_ == installed) return;
    installed_ = installed;
    emit installedChanged();
}

void LocalCLI::refresh(CoreClient* client) { refresh(client ? client->core() : nullptr); }

void LocalCLI::refresh(const std::shared_ptr<Core>& core) {
    const bool bundled = isExecutableFile(helper_);
    if (bundled != bundled_) {
        bundled_ = bundled;
        emit bundledChanged();
    }
    // A missing link gives an empty optional, which equals no path. The link counts only if its
    // text is exactly the helper's path and the program is there to run.
    setInstalled(linkText(link()) == helper_ && bundled);
    if (checkedPath_) return;
    // Set before the check starts, so a second refresh() during the check doesn't start another,
    // and a failed check is not repeated.
    checkedPath_ = true;
    const QPointer<LocalCLI> self(this);
    // The worker gets copies of the home path and the core pointer and does not touch this object,
    // which may be destroyed while the command runs. A null core or an exception gives no result,
    // which becomes the "could not check" hint.
    offMainThread(
        [core, home = home_]() -> std::optional<CommandResult> {
            if (!core) return std::nullopt;
            try {
                return core->runCommand(home, pathCommand(), pathCheckSeconds);
            } catch (const std::exception&) { return std::nullopt; }
        },
        [self, home = home_](std::optional<CommandResult> result) {
            if (!self) return;
            const std::optional<QString> hint = pathHintFor(result, home);
            if (!hint) return;
            self->pathHint_ = hint;
            emit self->pathHintChanged();
        });
}

// The leading newline puts the marker at the start of a line even if the shell's startup files
// printed text without ending it.
QString LocalCLI::pathCommand() { return QStringLiteral("printf '\\nQV_PATH=%s\\n' \"$PATH\""); }

std::optional<QString> LocalCLI::pathHintFor(const std::optional<CommandResult>& result, const QString& home) {
    if (!result || result->timedOut || result->code != 0) return QLatin1String(pathCheckFailed);
    std::optional<QString> line;
    // The last matching line wins, so similar text printed earlier by startup files is passed
    // over.
    for (const QString& candidate : result->output.split(QLatin1Char('\n')))
        if (candidate.startsWith(marker)) line = candidate;
    if (!line) return QLatin1String(pathCheckFailed);
    const QStringList entries = line->mid(marker.size()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (entries.contains(home + QStringLiteral("/.local/bin"))) return std::nullopt;
    return QLatin1String(pathAdvice);
}

void LocalCLI::install() {
    try {
        installLink(helper_, link(), FileManager());
        setInstalled(true);
        toast(QStringLiteral("Command line tool installed"), QStringLiteral("Installed at ~/.local/bin/ormiva"),
              ToastCenter::Toast::Kind::info);
    } catch (const std::exception& error) {
        toast(QStringLiteral("Could not install ormiva"), QString::fromUtf8(error.what()),
              ToastCenter::Toast::Kind::error);
    }
}

// The helper is tested first, so a missing program leaves the file system untouched. The order
// after that matters: the folder must exist before the link, and the old link must be gone,
// because symlink does not overwrite.
void LocalCLI::installLink(const QString& helper, const QString& destination, const FileManager& files) {
    if (!isExecutableFile(helper))
        throw LocalAPI::Failure(
            500, QStringLiteral("helper_missing"),
            QStringLiteral("The bundled ormiva tool is missing. Install a complete Ormiva app bundle."));
    const QString folder = QFileInfo(destination).path();
    files.createFolders(folder);
    const QFileInfo existing(destination);
    // The link test comes before exists(), which follows links and would report a dangling one as
    // absent. Any link is replaced, wherever it points, while a real file or directory is kept and
    // stops the install.
    if (existing.isSymLink()) {
        files.remove(destination);
    } else if (existing.exists()) {
        throw LocalAPI::Failure(
            409, QStringLiteral("file_exists"),
            QStringLiteral("~/.local/bin/ormiva is a real file or directory. Move it before installing ormiva."));
    }
    files.createLink(helper, destination);
    // The new link works whatever becomes of the old one: a legacy link that cannot be removed
    // stays where it is, and the install still counts.
    try {
        removeLegacyLink(folder, files);
    } catch (const std::exception&) {}
}

void LocalCLI::removeLegacyLink(const QString& folder, const FileManager& files) {
    const QString legacy = folder + QStringLiteral("/qv");
    const std::optional<QString> text = linkText(legacy);
    if (!text) return;
    // A relative link text counts from the link's own folder: "../../Ormiva.app/x" in
    // "/h/.local/bin" becomes "/h/Ormiva.app/x". An absolute text is kept as it is.
    const QString resolved = QDir::cleanPath(QDir(folder).filePath(*text));
    const QStringList components = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole path components are compared, so a folder named "Ormiva.app.old" does not match and
    // its link stays.
    if (components.contains(QStringLiteral("Ormiva.app")) || components.contains(QStringLiteral("Kelvaran.app")))
        files.remove(legacy);
}
