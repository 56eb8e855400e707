#pragma once

#include <QObject>
#include <memory>

#include "updates/FeedUpdater.h"
#include "updates/UpdateBackend.h"

// The working update backend: drives the feed updater, never shows a window, and tells every
// step as one state and one status sentence. The questions the updater asks are answered at once
// or kept until the user acts in the application's own controls.
class FeedUpdateBackend : public QObject, public UpdateBackend, public FeedUpdaterDriver {
    Q_OBJECT
public:
    FeedUpdateBackend(UpdateChannel channel, bool automaticallyChecks, FeedUpdater::Options options);
    ~FeedUpdateBackend() override;

    UpdateState state() const override { return state_; }
    std::optional<QString> status() const override { return status_; }
    bool canCancel() const override { return static_cast<bool>(cancellation_); }
    bool canRetryInstall() const override { return static_cast<bool>(retryTermination_); }
    std::optional<QUrl> releaseNotesURL() const override { return releaseNotesURL_; }
    bool canCheckForUpdates() const override;
    std::optional<QDateTime> lastCheck() const override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool value) override;
    UpdateChannel channel() const override { return channel_; }
    void setChannel(UpdateChannel value) override;
    void checkForUpdates() override;
    void installAndRelaunch() override;
    void cancel() override;
    void retryInstall() override;

    // The feed updater's reports.
    void userCheckBegan(Handler cancel) override;
    void updateFound(const FeedItem& item, int stage, Reply reply) override;
    void noUpdateFound(const QString& description, Handler acknowledge) override;
    void updaterFailed(const QString& description, Handler acknowledge) override;
    void downloadBegan(Handler cancel) override;
    void downloadLengthKnown(quint64 bytes) override;
    void downloadReceived(quint64 bytes) override;
    void extractionBegan() override;
    void extractionProgressed(double fraction) override;
    void readyToInstall(Reply reply) override;
    void installing(bool applicationQuit, Handler retryTermination) override;
    void installedAndRelaunched(Handler acknowledge) override;
    QSet<QString> allowedChannels() const override;
    void validUpdateFound(const FeedItem& item) override;
    void cycleFinished(const std::optional<QString>& error) override;

    // A byte count in decimal units, as file sizes are shown: "524 KB", "1 MB", "1.5 GB".
    static QString fileSize(quint64 bytes);
    // The whole percent of an extraction fraction: 0 for a negative or missing one, at most 100.
    static int percent(double fraction);

private:
    void change(const UpdateState& state, const std::optional<QString>& status);
    void notify();
    void stage(Reply reply);

    std::unique_ptr<FeedUpdater> updater_;
    Reply installReply_;
    Handler cancellation_;
    Handler retryTermination_;
    std::optional<QString> updateVersion_;
    quint64 expectedBytes_ = 0;
    quint64 receivedBytes_ = 0;
    UpdateState state_;
    std::optional<QString> status_;
    std::optional<QUrl> releaseNotesURL_;
    UpdateChannel channel_;
};
