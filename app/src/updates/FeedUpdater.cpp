/*
 * Runs one update attempt at a time, from the timer or the user's request up to handing a staged
 * tree to the installer program. Control passes from runCheck through feedArrived, download,
 * downloaded and prepared to install, moved on by finished signals, a worker thread's reports and
 * the driver's replies. What an attempt owns sits in session_, which endSession destroys before it
 * plans the next check. Cancel and reply handlers carry the session's generation, so one called
 * late does nothing. start() has to succeed first: until then neither the timer nor
 * checkForUpdates() begins a check.
 */
#include "updates/FeedUpdater.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <thread>

#include "foundation/UserDefaults.h"
#include "updates/Appcast.h"
#include "updates/InstallManifest.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateDownload.h"
#include "updates/UpdateSignature.h"

namespace {

// 4 << 20 is 4 * 1,048,576 = 4,194,304 bytes; the feed is held in memory, so its cap is far below
// the one for archives.
constexpr quint64 feedLimit = 4 << 20;
constexpr qint64 firstCheckDelaySeconds = 60;

QVariant preference(const char* key) { return UserDefaults::standard()->value(QLatin1String(key)); }

}  // namespace

// Exists from runCheck to endSession, and its presence alone makes canCheckForUpdates() false.
// Members are destroyed in reverse order, so the archive file is closed before the temporary
// folder that holds it is removed.
struct FeedUpdater::Session {
    quint64 generation = 0;
    bool userInitiated = false;
    QBuffer feed;
    std::unique_ptr<UpdateDownload> download;
    std::optional<FeedItem> item;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<QFile> archive;
};

FeedUpdater::FeedUpdater(Options options, FeedUpdaterDriver& driver, QObject* parent)
    : QObject(parent), options_(std::move(options)), driver_(driver) {
    network_ = UpdateDownload::makeNetwork(this);
    schedule_.setSingleShot(true);
    // The conditions are tested again on firing, since resetUpdateCycle can arm the timer while a
    // session is running. A firing that is passed over needs no new timer here: endSession or
    // setAutomaticallyChecks plans the next one.
    connect(&schedule_, &QTimer::timeout, this, [this] {
        if (automaticallyChecks() && !session_) runCheck(false);
    });
}

// Defined here because destroying session_ needs the complete Session type, which the header only
// declares.
FeedUpdater::~FeedUpdater() = default;

std::optional<QString> FeedUpdater::start() {
    // Checked again by the installer; refusing here keeps anything from being downloaded beside the
    // tree. First, as a tree that is not the application's own lacks the installer too.
    if (const std::optional<std::string> refused =
            InstallManifest::refusal(QFile::encodeName(options_.host.installRoot).toStdString()))
        return QString::fromStdString(*refused);
    const QFileInfo installer(options_.host.installer);
    if (!installer.isFile() || !installer.isExecutable())
        return QStringLiteral("The installer program is missing: ") + options_.host.installer;
    // Has to be set before resetUpdateCycle, which plans nothing while it is false.
    started_ = true;
    emit canCheckForUpdatesChanged();
    // Queued, so the driver hears of the last installation from the event loop and not from inside
    // start().
    QMetaObject::invokeMethod(this, &FeedUpdater::reportLastRun, Qt::QueuedConnection);
    resetUpdateCycle();
    return std::nullopt;
}

// The installer leaves "installed" or "failed" and a line of detail; told once, then removed.
void FeedUpdater::reportLastRun() {
    QFile result(options_.host.resultFile);
    if (!result.open(QIODevice::ReadOnly)) return;
    const QStringList lines = QString::fromUtf8(result.readAll()).split(QLatin1Char('\n'));
    result.close();
    const QString path = options_.host.resultFile;
    // Captures the path by value, as the driver may keep the handler. Until it is called the file
    // stays, and the next start reports the same outcome again.
    const auto acknowledge = [path] { QFile::remove(path); };
    // Any first line other than "installed" counts as a failure, an empty file included.
    // "failed\nDisk full" reports "Disk full"; the fallback text serves only when there is no
    // second line.
    if (lines.value(0) == QLatin1String("installed"))
        driver_.installedAndRelaunched(acknowledge);
    else
        driver_.updaterFailed(lines.value(1, QStringLiteral("The installer left no detail")), acknowledge);
}

std::optional<QDateTime> FeedUpdater::lastUpdateCheckDate() const {
    // The date is stored as seconds since the epoch with a fraction: 1700000000.5 becomes
    // 1700000000500 ms. The fallback of -1 marks a check that never happened.
    const double seconds = UserDefaults::number(preference(UpdateConfiguration::lastCheckTimeKey), -1);
    if (seconds < 0) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000));
}

bool FeedUpdater::automaticallyChecks() const {
    return UserDefaults::boolean(preference(UpdateConfiguration::automaticallyChecksKey), true);
}

void FeedUpdater::setAutomaticallyChecks(bool value) {
    if (value == automaticallyChecks()) return;
    UserDefaults::storeValue(QLatin1String(UpdateConfiguration::automaticallyChecksKey), value);
    emit automaticallyChecksChanged();
    // Serves both directions: the timer is stopped first, then armed again only if checks are now
    // on.
    resetUpdateCycle();
}

// With a last check 20 hours ago, 86400 - 72000 leaves 14400 seconds. After 30 hours the result
// would be -21600, so the 60-second minimum applies. A last check that lies in the future, as
// after the clock was set back, waits one full interval instead of longer.
qint64 FeedUpdater::secondsUntilNextCheck(const std::optional<QDateTime>& lastCheck, const QDateTime& now) {
    if (!lastCheck) return firstCheckDelaySeconds;
    const qint64 due =
        lastCheck->secsTo(now) >= 0 ? checkIntervalSeconds - lastCheck->secsTo(now) : checkIntervalSeconds;
    return std::max(due, firstCheckDelaySeconds);
}

void FeedUpdater::resetUpdateCycle() {
    schedule_.stop();
    if (!started_ || !automaticallyChecks()) return;
    schedule_.start(std::chrono::seconds(secondsUntilNextCheck(lastUpdateCheckDate(), QDateTime::currentDateTime())));
}

void FeedUpdater::checkForUpdates() {
    if (canCheckForUpdates()) runCheck(true);
}

// Tells whether the session a handler was made for is still the running one. If session 3 was
// cancelled and session 4 has begun, a handler holding 3 gets false and must not touch session_.
bool FeedUpdater::current(quint64 generation) const { return session_ && session_->generation == generation; }

void FeedUpdater::runCheck(bool userInitiated) {
    session_ = std::make_unique<Session>();
    session_->generation = ++generation_;
    session_->userInitiated = userInitiated;
    // The timer rests for the whole attempt; endSession arms it again.
    schedule_.stop();
    emit canCheckForUpdatesChanged();
    const quint64 generation = session_->generation;
    if (userInitiated)
        driver_.userCheckBegan([this, generation] {
            if (current(generation)) endSession();
        });
    // The driver may have called the cancel handler before returning, in which case session_ is
    // already gone.
    if (!current(generation)) return;
    session_->feed.open(QIODevice::WriteOnly);
    session_->download = std::make_unique<UpdateDownload>(*network_);
    connect(session_->download.get(), &UpdateDownload::finished, this, &FeedUpdater::feedArrived);
    session_->download->start(options_.feed.address, session_->feed, feedLimit);
}

void FeedUpdater::feedArrived(const std::optional<QString>& error) {
    // A report can still arrive after the session has ended.
    if (!session_) return;
    const QByteArray document = session_->feed.data();
    if (error) {
        // A background check that could not reach the feed tells no one; the next one tries again.
        if (session_->userInitiated) driver_.updaterFailed(*error, [] {});
        const QString description = *error;
        endSession();
        driver_.cycleFinished(description);
        return;
    }
    // Stored once the feed has arrived, even if it then proves unreadable, so such a feed is next
    // asked for a day later. A failed fetch leaves the old date, and with it the minimum delay
    // once the interval has run out.
    UserDefaults::storeValue(QLatin1String(UpdateConfiguration::lastCheckTimeKey),
                             static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    emit lastUpdateCheckDateChanged();
    const auto items = Appcast::read(document);
    if (const QString* problem = std::get_if<QString>(&items)) {
        const QString description = *problem;
        // Unlike a failed fetch, an unreadable feed is reported for background checks too.
        driver_.updaterFailed(description, [] {});
        endSession();
        driver_.cycleFinished(description);
        return;
    }
    const std::optional<FeedItem> found =
        Appcast::newest(std::get<QList<FeedItem>>(items), options_.runningVersion, driver_.allowedChannels());
    if (!found) {
        if (session_->userInitiated)
            driver_.noUpdateFound(
                QStringLiteral("Ormiva %1 is the newest version available").arg(options_.runningVersion), [] {});
        endSession();
        driver_.cycleFinished(std::nullopt);
        return;
    }
    session_->item = found;
    driver_.validUpdateFound(*found);
    const quint64 generation = session_->generation;
    // Skip and dismiss end the session alike here, and so does choosing install for an item that
    // only informs. None of these counts as an error.
    driver_.updateFound(*found, 0, [this, generation](FeedChoice choice) {
        if (!current(generation)) return;
        if (choice == FeedChoice::install && !session_->item->informationOnly()) {
            download(*session_->item);
            return;
        }
        endSession();
        driver_.cycleFinished(std::nullopt);
    });
}

void FeedUpdater::download(const FeedItem& item) {
    const QFileInfo root(options_.host.installRoot);
    // For an installation in /opt/app this gives /opt/.app-update-XXXXXX, with the X's replaced by
    // random characters. The folder disappears with the session unless install() hands it over.
    session_->work = std::make_unique<QTemporaryDir>(root.absolutePath() + QStringLiteral("/.") + root.fileName() +
                                                     QStringLiteral("-update-XXXXXX"));
    if (!session_->work->isValid()) {
        fail(QStringLiteral("The update cannot be written beside the installed application: ") +
             session_->work->errorString());
        return;
    }
    // The file name does not settle the format: unpack accepts a plain tar under it as well.
    session_->archive = std::make_unique<QFile>(session_->work->filePath(QStringLiteral("update.tar.xz")));
    if (!session_->archive->open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("The download could not be saved: ") + session_->archive->errorString());
        return;
    }
    const quint64 generation = session_->generation;
    driver_.downloadBegan([this, generation] {
        if (current(generation)) endSession();
    });
    // A cancel from inside downloadBegan destroys the session, and `item` with it, since it refers
    // to the session's own copy. Nothing below may run then.
    if (!current(generation)) return;
    if (item.length > 0) driver_.downloadLengthKnown(item.length);
    session_->download = std::make_unique<UpdateDownload>(*network_);
    // Only when the feed names no length does the driver get the one the download reports, so it
    // is not told two different totals.
    if (item.length == 0)
        connect(session_->download.get(), &UpdateDownload::lengthKnown, this,
                [this](quint64 bytes) { driver_.downloadLengthKnown(bytes); });
    connect(session_->download.get(), &UpdateDownload::received, this,
            [this](quint64 bytes) { driver_.downloadReceived(bytes); });
    connect(session_->download.get(), &UpdateDownload::finished, this, &FeedUpdater::downloaded);
    // The announced length doubles as the cap. Without one the cap is unannouncedLimit, 1 << 30 or
    // 1,073,741,824 bytes.
    session_->download->start(*item.archive, *session_->archive, item.length > 0 ? item.length : unannouncedLimit);
}

void FeedUpdater::downloaded(const std::optional<QString>& error) {
    if (!session_) return;
    // Closing writes out buffered data, which the worker needs because it opens the file again by
    // name.
    session_->archive->close();
    if (error) {
        fail(*error);
        return;
    }
    driver_.extractionBegan();
    // Checking and unpacking take seconds for a large archive: off the main thread, reporting back to it.
    const QString archive = session_->archive->fileName();
    const QString tree = session_->work->filePath(QStringLiteral("tree"));
    // The worker gets copies of everything it uses, as the session may end while it runs.
    const QByteArray signature = session_->item->signature;
    const QByteArray key = options_.feed.publicKey;
    // The staged tree takes the installed tree's mode, not the umask's, and so do the folders the
    // archive leaves out: the update stays open to whoever could run the application.
    const QFile::Permissions mode = QFileInfo(options_.host.installRoot).permissions();
    const quint64 generation = session_->generation;
    const QPointer<FeedUpdater> self(this);
    std::thread([=] {
        // The signature is checked before anything is unpacked; each later step runs only while
        // `problem` is empty.
        std::optional<QString> problem = UpdateSignature::verify(archive, signature, key);
        if (!problem && !(QDir().mkpath(tree) && QFile::setPermissions(tree, mode)))
            problem = QStringLiteral("The staging folder could not be made");
        // Starts at -1 so that 0 percent is reported too. Fractions of 0.423 and 0.428 both give
        // 42, so only the first of them is posted to the main thread.
        int shown = -1;
        if (!problem)
            problem = UpdateArchive::unpack(archive, tree, [&](double fraction) {
                const int percent = static_cast<int>(std::min(fraction, 1.0) * 100);
                if (percent == shown) return;
                shown = percent;
                QMetaObject::invokeMethod(self, [=] {
                    if (self && self->current(generation)) self->driver_.extractionProgressed(fraction);
                });
            });
        // Removed on success and failure alike, so the work folder passed to the installer no
        // longer holds the download.
        QFile::remove(archive);
        // Posted to the updater's own thread, where session_ is read and changed; the generation
        // test drops the result of a cancelled session.
        QMetaObject::invokeMethod(self, [=] {
            if (self && self->current(generation)) self->prepared(problem);
        });
    }).detach();
}

void FeedUpdater::prepared(const std::optional<QString>& error) {
    if (error) {
        fail(*error);
        return;
    }
    const quint64 generation = session_->generation;
    driver_.readyToInstall([this, generation](FeedChoice choice) {
        if (!current(generation)) return;
        if (choice == FeedChoice::install)
            install();
        else
            endSession();
    });
    // The cycle counts as finished although the session lives on until the driver replies, so no
    // other check can start and replace the staged tree.
    driver_.cycleFinished(std::nullopt);
}

// The installer comes from the running tree, never from the update; it waits for this process
// to end, swaps the trees and starts the new one.
void FeedUpdater::install() {
    const UpdateHost& host = options_.host;
    QStringList arguments{QStringLiteral("--wait-pid"),  QString::number(host.processId),
                          QStringLiteral("--installed"), host.installRoot,
                          QStringLiteral("--staged"),    session_->work->filePath(QStringLiteral("tree")),
                          QStringLiteral("--work"),      session_->work->path(),
                          QStringLiteral("--result"),    host.resultFile,
                          QStringLiteral("--version"),   session_->item->version,
                          QStringLiteral("--relaunch"),  host.relaunchPath,
                          QStringLiteral("--")};
    arguments += host.relaunchArguments;
    if (!QProcess::startDetached(host.installer, arguments)) {
        fail(QStringLiteral("The installer could not start: ") + host.installer);
        return;
    }
    // From here the installer owns the staged tree and removes it.
    session_->work->setAutoRemove(false);
    // The session is kept, which bars further checks while the application quits. The handler
    // holds its own copy of quit, so the driver can ask again if the first attempt was refused.
    driver_.installing(false, [quit = host.quit] {
        if (quit) quit();
    });
    if (host.quit) host.quit();
}

// Ends the session first, so the driver can already check again by the time it hears of the
// failure.
void FeedUpdater::fail(const QString& description) {
    endSession();
    driver_.updaterFailed(description, [] {});
    driver_.cycleFinished(description);
}

void FeedUpdater::endSession() {
    if (!session_) return;
    // The download may be the sender of the report that ended the session.
    if (session_->download) {
        // Deleted later rather than at once, because this may run inside a signal the download
        // itself is sending.
        session_->download->abort();
        session_->download->disconnect(this);
        session_->download.release()->deleteLater();
    }
    // The partial or refused download goes with its folder.
    if (session_->archive) session_->archive->close();
    // Has to come before the signal and the new plan, as canCheckForUpdates() reads session_.
    session_.reset();
    emit canCheckForUpdatesChanged();
    resetUpdateCycle();
}
