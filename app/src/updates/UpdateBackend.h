#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Which releases are offered; stored as "stable" or "beta" under "qv.updateChannel".
enum class UpdateChannel { stable, beta };

// What the updater is doing; a ready or installing update names its version.
struct UpdateState {
    enum class Kind { none, checking, ready, installing };
    Kind kind = Kind::none;
    QString version;

    static UpdateState none() { return {}; }
    static UpdateState checking() { return {Kind::checking, {}}; }
    static UpdateState ready(const QString& version) { return {Kind::ready, version}; }
    static UpdateState installing(const QString& version) { return {Kind::installing, version}; }
    bool hasVersion() const { return kind == Kind::ready || kind == Kind::installing; }
    bool operator==(const UpdateState& other) const {
        return kind == other.kind && (!hasVersion() || version == other.version);
    }
    // "none", "checking", "ready" or "installing".
    QString name() const;
};

// The update machinery behind the updater: a working one in a configured build, an inert one
// otherwise. It calls `onChange` on the main thread after every change of the first seven values.
class UpdateBackend {
public:
    virtual ~UpdateBackend() = default;

    virtual UpdateState state() const = 0;
    virtual std::optional<QString> status() const = 0;
    virtual bool canCancel() const = 0;
    virtual bool canRetryInstall() const = 0;
    virtual std::optional<QUrl> releaseNotesURL() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual std::optional<QDateTime> lastCheck() const = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool value) = 0;
    virtual UpdateChannel channel() const = 0;
    virtual void setChannel(UpdateChannel value) = 0;

    std::function<void()> onChange;

    virtual void checkForUpdates() = 0;
    virtual void installAndRelaunch() = 0;
    virtual void cancel() = 0;
    virtual void retryInstall() = 0;
};

// Stands in until the updater starts, and for the whole run of a build without a feed.
class DisabledUpdateBackend : public UpdateBackend {
public:
    UpdateState state() const override { return UpdateState::none(); }
    std::optional<QString> status() const override { return std::nullopt; }
    bool canCancel() const override { return false; }
    bool canRetryInstall() const override { return false; }
    std::optional<QUrl> releaseNotesURL() const override { return std::nullopt; }
    bool canCheckForUpdates() const override { return false; }
    std::optional<QDateTime> lastCheck() const override { return std::nullopt; }
    bool automaticallyChecks() const override { return automaticallyChecks_; }
    void setAutomaticallyChecks(bool value) override { automaticallyChecks_ = value; }
    UpdateChannel channel() const override { return channel_; }
    void setChannel(UpdateChannel value) override { channel_ = value; }
    void checkForUpdates() override {}
    void installAndRelaunch() override {}
    void cancel() override {}
    void retryInstall() override {}

private:
    bool automaticallyChecks_ = false;
    UpdateChannel channel_ = UpdateChannel::stable;
};
