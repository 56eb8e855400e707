/*
 * Holds the update state the views read and passes their requests to a backend. The constructor
 * reads the preferences and the feed over a `DisabledUpdateBackend`; `start` puts a
 * `FeedUpdateBackend` in its place when there is a feed and the install's parent folder can be
 * written. From then on the backend's `onChange` runs `refresh`, which copies its values and emits
 * `changed`. A changed preference is stored, handed to the backend and announced by
 * `preferencesChanged`.
 */
#include "updates/Updater.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/AppSettings.h"
#include "foundation/HomePath.h"
#include "foundation/UserDefaults.h"
#include "updates/FeedUpdateBackend.h"

namespace {

// A stored value that reads as the same Boolean whichever the fallback is.
std::optional<bool> storedBoolean(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    // A value that merely follows the fallback reads as true here and as false below, and so
    // counts as not set.
    const bool asTrue = UserDefaults::boolean(value, true);
    if (asTrue != UserDefaults::boolean(value, false)) return std::nullopt;
    return asTrue;
}

// Why this account cannot put an update in place of the tree at `installRoot`: the new tree is
// unpacked beside it and swapped in by rename, both in the folder that holds it.
std::optional<QString> ownerOnly(const QString& installRoot) {
    if (installRoot.isEmpty()) return std::nullopt;
    const QString parent = QFileInfo(installRoot).absolutePath();
    // Creating and renaming entries in a folder takes both write and search permission on it.
    // `AT_EACCESS` tests with the effective ids, the ones a rename would be judged by.
    if (::faccessat(AT_FDCWD, QFile::encodeName(parent).constData(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
    return QStringLiteral("Updates of this install are made by its owner: this account cannot write to %1")
        .arg(homeRelativePath(parent));
}

}  // namespace

QString UpdateState::name() const {
    switch (kind) {
        case Kind::none: return QStringLiteral("none");
        case Kind::checking: return QStringLiteral("checking");
        case Kind::ready: return QStringLiteral("ready");
        case Kind::installing: return QStringLiteral("installing");
    }
    return {};
}

Updater::Updater(UpdateConfiguration::Bundle bundle, UpdateHost host, QObject* parent)
    : QObject(parent), bundle_(std::move(bundle)), host_(std::move(host)),
      backend_(std::make_unique<DisabledUpdateBackend>()) {
    const auto defaults = UserDefaults::standard();
    // The user's stored choice wins, then the build's entry, then true; a value that is no clear
    // Boolean falls through to the next.
    automaticallyChecks_ =
        storedBoolean(defaults->value(QLatin1String(UpdateConfiguration::automaticallyChecksKey)))
            .value_or(
                storedBoolean(bundle_(QLatin1String(UpdateConfiguration::automaticallyChecksKey))).value_or(true));
    const QVariant channel = defaults->value(QLatin1String(UpdateConfiguration::channelKey));
    // Only the exact text "beta" selects that channel; a missing entry, another type or "Beta"
    // gives stable.
    channel_ = channel.typeId() == QMetaType::QString && channel.toString() == QLatin1String("beta")
                   ? UpdateChannel::beta
                   : UpdateChannel::stable;
    // `start` dereferences `feed_` without a test of its own: it relies on a missing feed setting
    // the reason that makes it return early.
    feed_ = UpdateConfiguration::read(bundle_);
    if (!feed_) unavailableReason_ = QStringLiteral("Updates are not configured in this build");
}

Updater::~Updater() = default;

Updater* Updater::of(AppSettings& settings) {
    // The empty name matches any updater. A new one becomes a child of `settings`, which is how
    // the next call finds it and how it gets deleted.
    if (Updater* made = settings.findChild<Updater*>(QString(), Qt::FindDirectChildrenOnly)) return made;
    return new Updater(UpdateConfiguration::running(), UpdateHost::running(settings.dataDir()), &settings);
}

void Updater::start() {
    if (started_) return;
    // Set ahead of the early returns, so a start that was turned down is not tried again.
    started_ = true;
    if (unavailableReason_) return;
    // Said from the start, and nothing is fetched: a check could only end in an update it cannot install.
    if ((unavailableReason_ = ownerOnly(host_.installRoot))) {
        emit changed();
        return;
    }
    FeedUpdater::Options options{*feed_, bundle_(QLatin1String(UpdateConfiguration::versionKey)).toString(), host_};
    backend_ = std::make_unique<FeedUpdateBackend>(channel_, automaticallyChecks_, std::move(options));
    backend_->onChange = [self = QPointer<Updater>(this)] {
        if (self) self->refresh();
    };
    // The callback was attached after the backend was made, so its first values are fetched here.
    refresh();
}

void Updater::refresh() {
    state_ = backend_->state();
    status_ = backend_->status();
    canCancel_ = backend_->canCancel();
    canRetryInstall_ = backend_->canRetryInstall();
    releaseNotesURL_ = backend_->releaseNotesURL();
    // A check is never offered while anything is in progress or an update is ready.
    canCheckForUpdates_ = backend_->canCheckForUpdates() && state_.kind == UpdateState::Kind::none;
    lastCheck_ = backend_->lastCheck();
    // The backend may report another value than the one held; the difference is then stored and
    // announced like a change made by the user.
    const bool previous = automaticallyChecks_;
    automaticallyChecks_ = backend_->automaticallyChecks();
    emit changed();
    automaticallyChecksAssigned(previous);
}

void Updater::setAutomaticallyChecks(bool value) {
    const bool previous = automaticallyChecks_;
    automaticallyChecks_ = value;
    automaticallyChecksAssigned(previous);
}

void Updater::automaticallyChecksAssigned(bool previous) {
    // This also ends a possible loop: if the backend's setter leads back through `refresh` and
    // reports the value it was given, nothing is sent again.
    if (automaticallyChecks_ == previous) return;
    if (persistsPreferences_) {
        UserDefaults::storeValue(QLatin1String(UpdateConfiguration::automaticallyChecksKey), automaticallyChecks_);
        backend_->setAutomaticallyChecks(automaticallyChecks_);
    }
    emit preferencesChanged();
}

void Updater::setChannel(UpdateChannel value) {
    if (value == channel_) return;
    channel_ = value;
    if (persistsPreferences_) {
        UserDefaults::storeValue(QLatin1String(UpdateConfiguration::channelKey), channelName());
        backend_->setChannel(value);
    }
    emit preferencesChanged();
}

QString Updater::channelName() const {
    return channel_ == UpdateChannel::beta ? QStringLiteral("beta") : QStringLiteral("stable");
}

void Updater::setChannelName(const QString& name) {
    setChannel(name == QLatin1String("beta") ? UpdateChannel::beta : UpdateChannel::stable);
}

void Updater::checkForUpdates() {
    // Judged by the last `refresh`, so before `start` no check reaches the backend.
    if (canCheckForUpdates_) backend_->checkForUpdates();
}

void Updater::installAndRelaunch() {
    // A click that arrives after the state has moved on from ready is dropped.
    if (state_.kind == UpdateState::Kind::ready) backend_->installAndRelaunch();
}

// `backend_` is set from the constructor on, so this call has a target even before `start`.
void Updater::cancel() { backend_->cancel(); }

void Updater::retryInstall() { backend_->retryInstall(); }

QString Updater::version() { return version(UpdateConfiguration::running()); }

QString Updater::version(const UpdateConfiguration::Bundle& bundle) {
    const QVariant shortVersion = bundle(QLatin1String(UpdateConfiguration::versionKey));
    const QVariant build = bundle(QLatin1String(UpdateConfiguration::buildKey));
    // Both entries must be text. "1.4" and "52" give "1.4 (52)"; a version without a build counts
    // as a development build.
    if (shortVersion.typeId() != QMetaType::QString || build.typeId() != QMetaType::QString)
        return QStringLiteral("Unbundled development build");
    return shortVersion.toString() + QStringLiteral(" (") + build.toString() + QLatin1Char(')');
}
