#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>

#include "updates/FeedUpdaterDriver.h"
#include "updates/UpdateConfiguration.h"
#include "updates/UpdateHost.h"

class QBuffer;
class QFile;
class QNetworkAccessManager;
class UpdateDownload;

// The update machinery: reads the signed feed, downloads the newest allowed release, checks its
// signature with the build's key, unpacks it beside the installed tree and hands it to the
// installer program, which swaps the trees once the application has quit and starts it again.
// Checks once a day on its own while automatic checks are on. Every step is told to its driver.
class FeedUpdater : public QObject {
    Q_OBJECT
public:
    struct Options {
        UpdateConfiguration::Feed feed;
        QString runningVersion;
        UpdateHost host;
    };

    // Largest download taken when the feed announces no length.
    static constexpr quint64 unannouncedLimit = quint64(1) << 30;
    static constexpr qint64 checkIntervalSeconds = 24 * 60 * 60;

    FeedUpdater(Options options, FeedUpdaterDriver& driver, QObject* parent = nullptr);
    ~FeedUpdater() override;

    // None when it started, else why not. Reports the outcome of an installation the last run left.
    std::optional<QString> start();

    bool canCheckForUpdates() const { return started_ && !session_; }
    std::optional<QDateTime> lastUpdateCheckDate() const;
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool value);
    void checkForUpdates();
    // The next background check is planned again, so it sees a changed channel.
    void resetUpdateCycle();

    // Seconds until the next background check, given the last one.
    static qint64 secondsUntilNextCheck(const std::optional<QDateTime>& lastCheck, const QDateTime& now);

signals:
    void canCheckForUpdatesChanged();
    void lastUpdateCheckDateChanged();
    void automaticallyChecksChanged();

private:
    struct Session;

    void runCheck(bool userInitiated);
    void feedArrived(const std::optional<QString>& error);
    void download(const FeedItem& item);
    void downloaded(const std::optional<QString>& error);
    void prepared(const std::optional<QString>& error);
    void install();
    void fail(const QString& description);
    void endSession();
    bool current(quint64 generation) const;
    void reportLastRun();

    Options options_;
    FeedUpdaterDriver& driver_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer schedule_;
    bool started_ = false;
    quint64 generation_ = 0;
    std::unique_ptr<Session> session_;
};
