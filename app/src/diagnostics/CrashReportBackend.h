#pragma once

#include <QDir>
#include <QString>
#include <memory>
#include <optional>

#include "diagnostics/CrashEvent.h"
#include "diagnostics/CrashReportClient.h"
#include "diagnostics/Diagnostics.h"

// The one backend: our crash-report client, its cache in "dev.kelvaran.diagnostics" under the
// user's cache folder, and the send hook that lets an event out only while the preference is on,
// rebuilt from the allow-list.
class CrashReportBackend : public DiagnosticsBackend {
public:
    CrashReportBackend();

    void start(const QString& dsn) override;
    void stop() override;
    void note(Diagnostics::Marker marker) override;
    void report(Diagnostics::Context context) override;

    const QString& cache() const { return cache_; }
    CrashReportClient& client() { return client_; }

    // A new event holding only ids, version data, the allowed tags, machine frames and image
    // addresses; paths that remain are replaced by placeholders.
    static CrashEvent scrub(const CrashEvent& event, const QString& home = QDir::homePath());
    static std::optional<CrashStackTrace> scrubStack(const std::optional<CrashStackTrace>& stack,
                                                     const QString& home = QDir::homePath());

private:
    std::shared_ptr<CrashReportClient::Options> options_;
    QString cache_;
    CrashReportClient client_;
};
