/*
 * Sends errors of the running process and crash records left by earlier runs. start() opens and
 * locks a record file for this run, arms CrashRecorder with it, and then sends what former runs
 * left; close() undoes this and deletes the unused record. A crash is therefore reported at the
 * next start, when eventFromRecord() turns the text into an event. Both kinds of event go out
 * through send(), which applies the `beforeSend` hook and posts the envelope. File locks tell the
 * records of running instances from abandoned ones.
 */
#include "diagnostics/CrashReportClient.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "diagnostics/CrashRecorder.h"
#include "diagnostics/ProgramImages.h"

namespace {

constexpr int maxCapturedFrames = 128;

QString signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return QStringLiteral("SIGSEGV");
        case SIGBUS: return QStringLiteral("SIGBUS");
        case SIGILL: return QStringLiteral("SIGILL");
        case SIGFPE: return QStringLiteral("SIGFPE");
        case SIGABRT: return QStringLiteral("SIGABRT");
        default: return QStringLiteral("signal %1").arg(signal);
    }
}

// "0x1f" gives 31; text without the prefix, without digits or with other characters gives none.
std::optional<quint64> hexNumber(const QByteArray& text) {
    bool read = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&read, 16) : 0;
    return read ? std::optional<quint64>(value) : std::nullopt;
}

// Resolves the link to the real file, which is how /proc/self/maps names the program.
QString programPath() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

}  // namespace

// An earlier run's record, held locked while it is being sent so another instance leaves it be.
struct CrashReportClient::LeftRecord {
    // Shared between the list and the reply's callback; the last holder to go closes the
    // descriptor and so releases the lock.
    QString path;
    int fd = -1;
    ~LeftRecord() {
        if (fd >= 0) ::close(fd);
    }
};

CrashReportClient::CrashReportClient(QObject* parent) : QObject(parent) {}

CrashReportClient::~CrashReportClient() { close(); }

bool CrashReportClient::start(std::shared_ptr<Options> options) {
    // A restart begins from a closed state, so a failed start() leaves the client stopped, with no
    // options and no handlers.
    close();
    endpoint_ = CrashEndpoint::fromDsn(options->dsn);
    if (!endpoint_ || options->cacheDirectory.isEmpty()) return false;
    if (!QDir().mkpath(options->cacheDirectory)) return false;
    QFile::setPermissions(options->cacheDirectory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The time is padded to 16 digits so that sorting by name sorts by age, which
    // sendLeftRecords() relies on. The process id separates instances started in the same
    // millisecond.
    const QString name = QStringLiteral("crash-%1-%2.record")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                             .arg(QCoreApplication::applicationPid());
    recordPath_ = QDir(options->cacheDirectory).filePath(name);
    recordFd_ = ::open(QFile::encodeName(recordPath_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (recordFd_ < 0) return false;
    // Held while this process lives: the next start knows a record of a running instance by it.
    ::flock(recordFd_, LOCK_EX | LOCK_NB);

    // Set only once the record is open: captureError() takes missing options to mean that the
    // client is not running.
    options_ = std::move(options);
    network_ = new QNetworkAccessManager(this);
    CrashRecorder::install(recordFd_, QFile::encodeName(programPath()));
    // Tags outlive close() and may be set before start(), so the recorder is given the current
    // marker here. With no such tag the marker is cleared.
    CrashRecorder::setMarker(scopeTags_.value(QStringLiteral("app.marker")).toUtf8());
    sendLeftRecords();
    return true;
}

// The recorder goes first, or a signal could write to a descriptor that is closed or already
// reused. The record is deleted because an orderly end leaves nothing to report. Closing twice, or
// before any start(), does no harm.
void CrashReportClient::close() {
    if (CrashRecorder::installed()) CrashRecorder::uninstall();
    if (recordFd_ >= 0) {
        ::close(recordFd_);
        recordFd_ = -1;
        QFile::remove(recordPath_);
    }
    if (network_) {
        // Abandoned sends report nothing: a left record stays for the next start.
        for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
            // abort() emits finished at once, so the connection has to be cut before it.
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
        }
        delete network_;
        network_ = nullptr;
    }
    options_.reset();
    endpoint_.reset();
}

void CrashReportClient::setTag(const QString& key, const QString& value) {
    scopeTags_.insert(key, value);
    if (key == QLatin1String("app.marker")) CrashRecorder::setMarker(value.toUtf8());
}

void CrashReportClient::captureError(const QString& domain, int code, const QMap<QString, QString>& eventTags) {
    if (!options_ || !options_->enabled) return;
    void* returns[maxCapturedFrames];
    // Innermost call first, beginning in this method; at most `maxCapturedFrames` calls are kept.
    const int count = backtrace(returns, maxCapturedFrames);
    QList<quint64> addresses;
    for (int index = 0; index < count; ++index) addresses.append(reinterpret_cast<quintptr>(returns[index]));
    const ProgramImages images = ProgramImages::ofThisProcess();

    CrashEvent event;
    event.level = QStringLiteral("error");
    event.eventId = CrashEvent::newEventId();
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.platform = QStringLiteral("native");
    QMap<QString, QString> tags = scopeTags_;
    // Tags of this one event replace scope tags with the same key, and `scopeTags_` itself stays
    // as it was.
    tags.insert(eventTags);
    event.tags = tags;
    event.exceptions = QList<CrashException>{
        {domain, QStringLiteral("%1 error %2").arg(domain).arg(code), images.stackTrace(addresses)}};
    event.debugImages = images.debugImages();
    send(std::move(event), {});
}

// Reads the text CrashRecorder wrote. The signal is required; a missing marker, pc, frame list or
// maps section still gives an event, since a record may break off early.
std::optional<CrashEvent> CrashReportClient::eventFromRecord(const QByteArray& record, const QDateTime& crashedAt) {
    const qsizetype mapsStart = record.indexOf("\nmaps\n");
    const QByteArray head = mapsStart < 0 ? record : record.left(mapsStart);
    // 6 is the length of the separator "\nmaps\n". Without it the whole text is read as record
    // lines and the maps are empty.
    const QByteArray maps = mapsStart < 0 ? QByteArray() : record.mid(mapsStart + 6);

    std::optional<int> signal;
    QString marker, program;
    std::optional<quint64> pc;
    QList<quint64> frames;
    // Lines with an unknown key or an unreadable number are skipped.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space), value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (key == "signal") {
            bool read = false;
            const int number = value.toInt(&read);
            if (read) signal = number;
        } else if (key == "marker") {
            marker = QString::fromUtf8(value);
        } else if (key == "program") {
            program = QString::fromUtf8(value);
        } else if (key == "pc") {
            pc = hexNumber(value);
        } else if (key == "frame") {
            if (const std::optional<quint64> address = hexNumber(value)) frames.append(*address);
        }
    }
    if (!signal) return std::nullopt;
    // The frames before the faulting one are the handler's own.
    if (pc) {
        // Frames h1, h2, pc, c1 become pc, c1. When the address is not among them, as after a jump
        // to a bad address, it is put in front and all frames stay.
        const qsizetype faulting = frames.indexOf(*pc);
        if (faulting >= 0)
            frames = frames.mid(faulting);
        else
            frames.prepend(*pc);
    }

    const ProgramImages images(maps, program);
    CrashEvent event;
    event.level = QStringLiteral("fatal");
    event.eventId = CrashEvent::newEventId();
    event.timestamp = crashedAt.toUTC();
    event.platform = QStringLiteral("native");
    // Only the recorded marker is used: `scopeTags_` describes this run, not the one that crashed.
    event.tags = QMap<QString, QString>();
    if (!marker.isEmpty()) event.tags->insert(QStringLiteral("app.marker"), marker);
    event.exceptions = QList<CrashException>{
        {signalName(*signal), QStringLiteral("Fatal signal %1").arg(signalName(*signal)), images.stackTrace(frames)}};
    event.debugImages = images.debugImages();
    return event;
}

void CrashReportClient::sendLeftRecords() {
    QList<std::shared_ptr<LeftRecord>> records;
    const QFileInfoList files =
        QDir(options_->cacheDirectory).entryInfoList({QStringLiteral("crash-*.record")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.absoluteFilePath() == QFileInfo(recordPath_).absoluteFilePath()) continue;
        auto record = std::make_shared<LeftRecord>();
        record->path = file.absoluteFilePath();
        // A separate open() has its own lock state, so the attempt below fails while the owner
        // still holds its lock, and closing this descriptor does not release the owner's.
        record->fd = ::open(QFile::encodeName(record->path).constData(), O_RDONLY | O_CLOEXEC);
        // Locked: the record of an instance that is still running.
        if (record->fd < 0 || ::flock(record->fd, LOCK_EX | LOCK_NB) != 0) continue;
        // Empty: the process ended without close() and no signal was recorded, so there is nothing
        // to send.
        if (file.size() == 0) {
            QFile::remove(record->path);
            continue;
        }
        records.append(record);
    }
    // Named by time: the newest come last.
    while (records.size() > keptRecords) QFile::remove(records.takeFirst()->path);

    for (const std::shared_ptr<LeftRecord>& record : std::as_const(records)) {
        QFile file;
        // The descriptor stays open after `file` is gone, because it carries the lock until the
        // send has finished.
        file.open(record->fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        // The handler's writes are the last change to the file, so its modification time serves as
        // the time of the crash.
        std::optional<CrashEvent> event =
            eventFromRecord(file.readAll(), QFileInfo(record->path).lastModified().toUTC());
        // A record that cannot be read now never will be, so it is deleted instead of being tried
        // at each start.
        if (!event) {
            QFile::remove(record->path);
            continue;
        }
        // The callback holds `record`, and with it the lock, while the reply is pending. After a
        // failed or refused send the file stays and is tried again at the next start.
        send(std::move(*event), [record](bool delivered) {
            if (delivered) QFile::remove(record->path);
        });
    }
}

// Needs a started client, as it uses the options, endpoint and network without checks. `finished`
// may be empty. It is called before this returns if the hook refuses the event, and otherwise once
// the reply ends, unless close() cuts the reply off.
void CrashReportClient::send(CrashEvent event, std::function<void(bool)> finished) {
    event.release = options_->release;
    event.distribution = options_->distribution;
    std::optional<CrashEvent> kept = options_->beforeSend ? options_->beforeSend(event) : std::optional(event);
    if (!kept) {
        if (finished) finished(false);
        emit sendFinished(false);
        return;
    }
    QNetworkRequest request(endpoint_->envelopeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", endpoint_->authHeader());
    QNetworkReply* reply = network_->post(request, kept->envelope(QDateTime::currentDateTimeUtc()));
    connect(reply, &QNetworkReply::finished, this, [this, reply, finished = std::move(finished)] {
        reply->deleteLater();
        // Without an HTTP answer the attribute is invalid and reads as 0, which counts as not
        // delivered.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (finished) finished(delivered);
        emit sendFinished(delivered);
    });
}
