#pragma once

#include <QString>
#include <QVariant>
#include <optional>

class CoreClient;

// Opt-in crash reporting: process-wide state on the main thread. Reports leave the machine only
// while the user's "qv.crashReportsEnabled" is on and the build names an endpoint.
namespace Diagnostics {

// The engine lifecycle marker that later events carry as the tag "app.marker".
enum class Marker { engineStart, engineExit, restoreDone };
enum class Context { coreOperation };

QString tagValue(Marker marker);
QString tagValue(Context context);

}  // namespace Diagnostics

class DiagnosticsBackend {
public:
    virtual ~DiagnosticsBackend() = default;
    virtual void start(const QString& dsn) = 0;
    virtual void stop() = 0;
    // Tags every later event with the marker until another one replaces it.
    virtual void note(Diagnostics::Marker marker) = 0;
    // Sends one error event tagged with the context; carries no message text.
    virtual void report(Diagnostics::Context context) = 0;
};

namespace Diagnostics {

inline constexpr const char* endpointEntryKey = "QVCrashReportDSN";
inline constexpr const char* preferenceKey = "qv.crashReportsEnabled";

// Starts or stops reporting to match the preference and the build; any number of calls.
void start();
// The build's endpoint, when its entry is one.
std::optional<QString> configuredDSN();
// The endpoint an entry names: an "https" address with a host, a user part and a path
// other than "/"; anything else names none.
std::optional<QString> dsnFromEntry(const QVariant& entry);
// Replaces the build's endpoint entry for the rest of the process; tests hand in their own.
void overrideEndpointEntry(const QVariant& entry);
// Notes the engine lifecycle of the client's chats from now on; once per process.
void observeEngines(CoreClient& client);

// True while crash reporting has been started.
bool running();
// The backend in use.
DiagnosticsBackend& backend();

}  // namespace Diagnostics
