/*
 * Matches the crash-report backend to two conditions: the user's preference and an endpoint entry
 * that parses. start() reads both afresh on each call and records the outcome in running_, so
 * calling it again after a change brings the backend in line. The override and the build's own
 * entry pass through the same parsing.
 */
#include "diagnostics/Diagnostics.h"

#include "diagnostics/CrashEndpoint.h"
#include "diagnostics/CrashReportBackend.h"
#include "foundation/BundleInfo.h"
#include "foundation/QVTrace.h"
#include "foundation/UserDefaults.h"

namespace Diagnostics {
namespace {

bool running_ = false;
bool loggedUnavailable_ = false;
// Once set, even to an invalid QVariant, it hides the build's entry.
std::optional<QVariant> endpointOverride_;

}  // namespace

QString tagValue(Marker marker) {
    switch (marker) {
        case Marker::engineStart: return QStringLiteral("engine.start");
        case Marker::engineExit: return QStringLiteral("engine.exit");
        case Marker::restoreDone: return QStringLiteral("restore.done");
    }
    return {};
}

QString tagValue(Context context) {
    switch (context) {
        case Context::coreOperation: return QStringLiteral("core.operation");
    }
    return {};
}

std::optional<QString> dsnFromEntry(const QVariant& entry) {
    const QString text = entry.typeId() == QMetaType::QString ? entry.toString().trimmed() : QString();
    if (!CrashEndpoint::fromDsn(text)) return std::nullopt;
    return text;
}

std::optional<QString> configuredDSN() {
    return dsnFromEntry(endpointOverride_ ? *endpointOverride_ : BundleInfo::entry(QLatin1String(endpointEntryKey)));
}

void overrideEndpointEntry(const QVariant& entry) { endpointOverride_ = entry; }

void start() {
    const std::optional<QString> dsn = configuredDSN();
    if (!dsn && !loggedUnavailable_) {
        // Set whether or not the trace is on, so the notice is attempted once per process.
        loggedUnavailable_ = true;
        if (QVTrace::stderrEnabled())
            // The trace puts one space between the name and the detail.
            QVTrace::event("diagnostics.disabled",
                           [] { return QStringLiteral("Crash reporting is not configured in this build"); });
    }
    if (UserDefaults::boolValue(QLatin1String(preferenceKey), false) && dsn) {
        // A running backend is left alone: a changed endpoint takes effect only after a stop.
        if (running_) return;
        backend().start(*dsn);
        running_ = true;
        return;
    }
    backend().stop();
    running_ = false;
}

bool running() { return running_; }

DiagnosticsBackend& backend() {
    // Never deleted, so the backend stays usable during static destruction at exit.
    static CrashReportBackend* const shared = new CrashReportBackend;
    return *shared;
}

}  // namespace Diagnostics
