#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "diagnostics/CrashEndpoint.h"
#include "diagnostics/CrashEvent.h"

class QNetworkAccessManager;

// Our own crash-report client, on the main thread. While started it records a fatal signal
// into this run's record in its cache folder (CrashRecorder); the next start turns each record
// an earlier run left into an event and sends it. Every event passes the send hook before it
// goes out, as an envelope posted over HTTPS to the endpoint.
class CrashReportClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dsn;
        QString cacheDirectory;
        QString release;
        QString distribution;
        // Switched off, the client sends nothing more.
        bool enabled = true;
        // The event to send instead, or none to drop it.
        std::function<std::optional<CrashEvent>(const CrashEvent&)> beforeSend;
    };

    // Unsent records beyond this many, the oldest first, are removed at start.
    static constexpr int keptRecords = 5;

    explicit CrashReportClient(QObject* parent = nullptr);
    ~CrashReportClient() override;

    // Creates the cache folder (0700) and this run's record (0600), installs the crash handlers
    // and sends the records earlier runs left. False, and nothing started, without a usable
    // endpoint or cache folder.
    bool start(std::shared_ptr<Options> options);
    // Removes the handlers and this run's empty record; unfinished sends are abandoned.
    void close();
    bool started() const { return options_ != nullptr; }

    // A tag of the current scope, on every later event and in a crash record ("app.marker").
    void setTag(const QString& key, const QString& value);
    // Sends an error event with the calling thread's frames and these tags of its own.
    void captureError(const QString& domain, int code, const QMap<QString, QString>& eventTags);

    // The event a record describes, taken at `crashedAt`; none when it is no record.
    static std::optional<CrashEvent> eventFromRecord(const QByteArray& record, const QDateTime& crashedAt);

signals:
    // One send ended; `delivered` when the endpoint accepted the envelope.
    void sendFinished(bool delivered);

private:
    struct LeftRecord;
    void sendLeftRecords();
    // Passes the event through the send hook and posts what it returns; `finished` learns
    // whether the endpoint accepted it (false also when the hook dropped it).
    void send(CrashEvent event, std::function<void(bool)> finished);

    std::shared_ptr<Options> options_;
    std::optional<CrashEndpoint> endpoint_;
    QMap<QString, QString> scopeTags_;
    QString recordPath_;
    int recordFd_ = -1;
    QNetworkAccessManager* network_ = nullptr;
};
