/*
 * Connects the diagnostics interface to the crash-report client. start() hands the client its
 * options with a send hook, and each event passes through that hook, which checks the preference
 * and then rebuilds the event with scrub(). note() and report() pass only fixed tag values on, and
 * stop() shuts the client down and deletes its cache.
 */
#include "diagnostics/CrashReportBackend.h"

#include <QStandardPaths>

#include "diagnostics/DiagnosticPrivacy.h"
#include "foundation/BundleInfo.h"
#include "foundation/QVTrace.h"
#include "foundation/UserDefaults.h"

namespace {

// Both key and value must match: "app.marker" with "engine.start" passes, while the same key with
// another text is dropped. A new marker or context value has to be added here as well, or it never
// leaves the machine.
bool tagAllowed(const QString& key, const QString& value) {
    if (key == QLatin1String("app.marker"))
        return value == QLatin1String("engine.start") || value == QLatin1String("engine.exit") ||
               value == QLatin1String("restore.done");
    if (key == QLatin1String("app.context")) return value == QLatin1String("core.operation");
    return false;
}

bool reportingEnabled() { return UserDefaults::boolValue(QLatin1String(Diagnostics::preferenceKey), false); }

}  // namespace

CrashReportBackend::CrashReportBackend()
    : cache_(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                 .filePath(QStringLiteral("dev.kelvaran.diagnostics"))) {}

void CrashReportBackend::start(const QString& dsn) {
    auto options = std::make_shared<CrashReportClient::Options>();
    // The same object is shared with the client, so stop() can switch off `enabled` for both.
    options_ = options;
    options->dsn = dsn;
    options->cacheDirectory = cache_;
    options->release =
        QStringLiteral("ormiva@") + BundleInfo::entry(QStringLiteral("CFBundleShortVersionString")).toString();
    options->distribution = BundleInfo::entry(QStringLiteral("CFBundleVersion")).toString();
    // The preference is read for each event, so turning it off takes effect without a restart of
    // the client. An event held back here counts as not delivered, and a left record stays on
    // disk.
    options->beforeSend = [](const CrashEvent& event) -> std::optional<CrashEvent> {
        if (!reportingEnabled()) return std::nullopt;
        return scrub(event);
    };
    client_.start(options);
}

// The client closes first, since its open record lies inside the folder about to be removed.
// Unsent records of earlier runs go with the folder. The removal also runs when start() was never
// called, which clears what an earlier run left.
void CrashReportBackend::stop() {
    if (options_) {
        options_->enabled = false;
        client_.close();
        options_.reset();
    }
    if (!QFileInfo::exists(cache_)) return;
    const bool removed = QFileInfo(cache_).isDir() ? QDir(cache_).removeRecursively() : QFile::remove(cache_);
    if (!removed) QVTrace::event("diagnostics.cacheRemovalFailed");
}

// Works before start() too: the client keeps the tag and hands it to the recorder when it starts.
void CrashReportBackend::note(Diagnostics::Marker marker) {
    client_.setTag(QStringLiteral("app.marker"), Diagnostics::tagValue(marker));
}

void CrashReportBackend::report(Diagnostics::Context context) {
    client_.captureError(QStringLiteral("Kelvaran.Core"), 1,
                         {{QStringLiteral("app.context"), Diagnostics::tagValue(context)}});
}

// Starts from an empty event and copies chosen fields, so a field added to CrashEvent stays out
// until it is copied here. Message, user, extra, contexts, the thread list and an image's `codeId`
// are dropped this way.
CrashEvent CrashReportBackend::scrub(const CrashEvent& event, const QString& home) {
    CrashEvent scrubbed;
    scrubbed.level = event.level;
    scrubbed.eventId = event.eventId;
    scrubbed.timestamp = event.timestamp;
    scrubbed.release = event.release;
    scrubbed.distribution = event.distribution;
    scrubbed.platform = QStringLiteral("native");
    scrubbed.breadcrumbs = {};
    if (event.tags) {
        // Set before filtering, so an event whose tags are all refused still has a tag map, though
        // an empty one.
        scrubbed.tags = QMap<QString, QString>();
        for (auto tag = event.tags->begin(); tag != event.tags->end(); ++tag)
            if (tagAllowed(tag.key(), tag.value())) scrubbed.tags->insert(tag.key(), tag.value());
    }
    // Only one stack is kept at event level: the event's own, or else the first thread's.
    std::optional<CrashStackTrace> stack = event.stackTrace;
    if (!stack && !event.threads.isEmpty()) stack = event.threads.first().stackTrace;
    scrubbed.stackTrace = scrubStack(stack, home);
    // Type and text become fixed words, as they could hold anything. For a crash this also removes
    // the signal's name; the level "fatal" and the stack remain.
    if (event.exceptions) {
        scrubbed.exceptions = QList<CrashException>();
        for (const CrashException& exception : *event.exceptions)
            scrubbed.exceptions->append(
                {QStringLiteral("KelvaranError"), QStringLiteral("App error"), scrubStack(exception.stackTrace, home)});
    }
    if (event.debugImages) {
        scrubbed.debugImages = QList<CrashImage>();
        for (const CrashImage& image : *event.debugImages) {
            CrashImage kept;
            kept.debugId = image.debugId;
            kept.type = QStringLiteral("elf");
            kept.imageAddress = image.imageAddress;
            kept.imageSize = image.imageSize;
            kept.imageVmAddress = image.imageVmAddress;
            kept.codeFile = DiagnosticPrivacy::scrubPath(image.codeFile, home);
            scrubbed.debugImages->append(kept);
        }
    }
    return scrubbed;
}

// Keeps the addresses, the in-app flag and the scrubbed package path. Registers, function names,
// file names and line numbers are left behind.
std::optional<CrashStackTrace> CrashReportBackend::scrubStack(const std::optional<CrashStackTrace>& stack,
                                                              const QString& home) {
    if (!stack) return std::nullopt;
    CrashStackTrace scrubbed;
    for (const CrashFrame& frame : stack->frames) {
        CrashFrame kept;
        kept.instructionAddress = frame.instructionAddress;
        kept.imageAddress = frame.imageAddress;
        kept.symbolAddress = frame.symbolAddress;
        kept.inApp = frame.inApp;
        kept.package = DiagnosticPrivacy::scrubPath(frame.package, home);
        scrubbed.frames.append(kept);
    }
    return scrubbed;
}
