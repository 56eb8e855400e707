#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "updates/UpdateBackend.h"
#include "updates/UpdateConfiguration.h"
#include "updates/UpdateHost.h"

// The application's software updater: observable update state over a backend that stays
// disabled until the build names a feed. It is made once, as a child of the stored
// preferences, when first asked for (`of`); the application entry starts it when the main window
// is first shown. Every value follows the
// backend; the views act through it.
class AppSettings;

class Updater : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The preferences own the one updater")

    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString stateVersion READ stateVersion NOTIFY changed)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
    Q_PROPERTY(QString status READ statusText NOTIFY changed)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY changed)
    Q_PROPERTY(bool canRetryInstall READ canRetryInstall NOTIFY changed)
    Q_PROPERTY(QUrl releaseNotesURL READ releaseNotesAddress NOTIFY changed)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    Q_PROPERTY(QDateTime lastCheck READ lastCheckTime NOTIFY changed)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY preferencesChanged)
    Q_PROPERTY(QString channel READ channelName WRITE setChannelName NOTIFY preferencesChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReasonText NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    Updater(UpdateConfiguration::Bundle bundle, UpdateHost host, QObject* parent = nullptr);
    ~Updater() override;

    // The one updater of the given preferences, made as their child when first asked for.
    static Updater* of(AppSettings& settings);

    void start();
    bool started() const { return started_; }

    UpdateState state() const { return state_; }
    std::optional<QString> status() const { return status_; }
    bool canCancel() const { return canCancel_; }
    bool canRetryInstall() const { return canRetryInstall_; }
    std::optional<QUrl> releaseNotesURL() const { return releaseNotesURL_; }
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    std::optional<QDateTime> lastCheck() const { return lastCheck_; }
    bool automaticallyChecks() const { return automaticallyChecks_; }
    void setAutomaticallyChecks(bool value);
    UpdateChannel channel() const { return channel_; }
    void setChannel(UpdateChannel value);
    std::optional<QString> unavailableReason() const { return unavailableReason_; }
    // The backend in use, for the tests of what it reports.
    UpdateBackend& backend() const { return *backend_; }

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void installAndRelaunch();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void retryInstall();

    // "<version> (<build>)" of the running build, or "Unbundled development build".
    static QString version();
    // The same for the given build entries.
    static QString version(const UpdateConfiguration::Bundle& bundle);

signals:
    void changed();
    void preferencesChanged();

private:
    QString stateName() const { return state_.name(); }
    QString stateVersion() const { return state_.version; }
    bool hasStatus() const { return status_.has_value(); }
    QString statusText() const { return status_.value_or(QString()); }
    QUrl releaseNotesAddress() const { return releaseNotesURL_.value_or(QUrl()); }
    QDateTime lastCheckTime() const { return lastCheck_.value_or(QDateTime()); }
    QString channelName() const;
    void setChannelName(const QString& name);
    QString unavailableReasonText() const { return unavailableReason_.value_or(QString()); }

    void refresh();
    void automaticallyChecksAssigned(bool previous);

    UpdateConfiguration::Bundle bundle_;
    UpdateHost host_;
    std::optional<UpdateConfiguration::Feed> feed_;
    std::unique_ptr<UpdateBackend> backend_;
    bool started_ = false;
    bool persistsPreferences_ = true;

    UpdateState state_;
    std::optional<QString> status_;
    bool canCancel_ = false;
    bool canRetryInstall_ = false;
    std::optional<QUrl> releaseNotesURL_;
    bool canCheckForUpdates_ = false;
    std::optional<QDateTime> lastCheck_;
    bool automaticallyChecks_ = true;
    UpdateChannel channel_ = UpdateChannel::stable;
    std::optional<QString> unavailableReason_;
};
