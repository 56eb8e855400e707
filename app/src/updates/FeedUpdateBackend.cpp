/*
 * Turns the feed updater's reports into one state and one sentence, and passes the user's actions
 * back to it. Reports that carry a callback are either answered at once or have it kept in a
 * member until the user installs, cancels or retries; whether a callback is held also decides what
 * canCancel() and canRetryInstall() say. State changes go through change(), which stores state and
 * sentence before telling the listener.
 */
#include "updates/FeedUpdateBackend.h"

#include <QLocale>
#include <cmath>
#include <limits>

#include "foundation/UserDefaults.h"

namespace {

// Zeros are cut only after a decimal point: "1.50" becomes "1.5" and "2.0" becomes "2", while
// "100" stays whole.
QString withoutTrailingZeros(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

}  // namespace

FeedUpdateBackend::FeedUpdateBackend(UpdateChannel channel, bool automaticallyChecks, FeedUpdater::Options options)
    : channel_(channel) {
    // Both settings are stored before the updater is created and started.
    const auto defaults = UserDefaults::standard();
    UserDefaults::store(*defaults, QLatin1String(UpdateConfiguration::automaticallyChecksKey), automaticallyChecks);
    UserDefaults::store(*defaults, QLatin1String(UpdateConfiguration::sendsSystemProfileKey), false);
    // The updater gets this object as its driver. Here in the constructor body all members are
    // already initialized, so a report that comes as early as start() finds usable fields.
    updater_ = std::make_unique<FeedUpdater>(std::move(options), *this);
    for (auto signal : {&FeedUpdater::canCheckForUpdatesChanged, &FeedUpdater::lastUpdateCheckDateChanged,
                        &FeedUpdater::automaticallyChecksChanged})
        connect(updater_.get(), signal, this, &FeedUpdateBackend::notify);
    if (const std::optional<QString> error = updater_->start())
        status_ = QStringLiteral("Updates could not start: ") + *error;
}

FeedUpdateBackend::~FeedUpdateBackend() = default;

bool FeedUpdateBackend::canCheckForUpdates() const { return updater_->canCheckForUpdates(); }
std::optional<QDateTime> FeedUpdateBackend::lastCheck() const { return updater_->lastUpdateCheckDate(); }
bool FeedUpdateBackend::automaticallyChecks() const { return updater_->automaticallyChecks(); }
void FeedUpdateBackend::setAutomaticallyChecks(bool value) { updater_->setAutomaticallyChecks(value); }

void FeedUpdateBackend::setChannel(UpdateChannel value) {
    // Set before the cycle is reset, because allowedChannels() derives its answer from it.
    channel_ = value;
    updater_->resetUpdateCycle();
}

void FeedUpdateBackend::checkForUpdates() { updater_->checkForUpdates(); }

void FeedUpdateBackend::notify() {
    if (onChange) onChange();
}

void FeedUpdateBackend::change(const UpdateState& state, const std::optional<QString>& status) {
    // Both fields change before the listener is called, so it does not see a new state with an old
    // sentence.
    state_ = state;
    status_ = status;
    notify();
}

void FeedUpdateBackend::installAndRelaunch() {
    if (state_.kind != UpdateState::Kind::ready || !installReply_) return;
    // The reply is taken out before anyone is notified, so a second request finds none and the
    // updater is answered once.
    const Reply reply = std::exchange(installReply_, nullptr);
    change(UpdateState::installing(state_.version), QStringLiteral("Installing %1…").arg(state_.version));
    reply(FeedChoice::install);
}

void FeedUpdateBackend::cancel() {
    if (!cancellation_) return;
    // Emptied first, so canCancel() is already false when the listener hears of the change. The
    // handler itself runs last, after the canceled state is in place.
    const Handler handler = std::exchange(cancellation_, nullptr);
    change(UpdateState::none(), QStringLiteral("Update canceled"));
    handler();
}

void FeedUpdateBackend::retryInstall() {
    // The handler is kept after the call, so the user can ask again while the application has
    // still not quit.
    if (retryTermination_) retryTermination_();
}

void FeedUpdateBackend::userCheckBegan(Handler cancel) {
    cancellation_ = std::move(cancel);
    // The notes of an earlier find must not show during a new check.
    releaseNotesURL_.reset();
    change(UpdateState::checking(), QStringLiteral("Checking for updates…"));
}

void FeedUpdateBackend::updateFound(const FeedItem& item, int stage, Reply reply) {
    cancellation_ = nullptr;
    // Remembered because the later reports, readyToInstall() and installing(), bring no item of
    // their own to name the version.
    updateVersion_ = item.version;
    releaseNotesURL_ = item.releaseNotes ? item.releaseNotes : item.information;
    // Such a release is only announced: the offer is dismissed and the notes address stays
    // available to the user.
    if (item.informationOnly() || item.majorUpgrade) {
        change(UpdateState::none(), QStringLiteral("Version %1 requires a manual upgrade").arg(item.version));
        reply(FeedChoice::dismiss);
        return;
    }
    // At this stage the reply is kept until the user chooses to install. At other stages the offer
    // is accepted at once, and the user's decision comes later, through readyToInstall().
    if (stage == installingStage) {
        this->stage(std::move(reply));
        return;
    }
    change(UpdateState::checking(), QStringLiteral("Preparing %1…").arg(item.version));
    reply(FeedChoice::install);
}

void FeedUpdateBackend::noUpdateFound(const QString& description, Handler acknowledge) {
    change(UpdateState::none(), description);
    acknowledge();
}

void FeedUpdateBackend::updaterFailed(const QString& description, Handler acknowledge) {
    // After a failure none of the kept callbacks may be offered any more, so all three are dropped
    // before the change is announced.
    installReply_ = nullptr;
    cancellation_ = nullptr;
    retryTermination_ = nullptr;
    change(UpdateState::none(), QStringLiteral("Update failed: ") + description);
    acknowledge();
}

void FeedUpdateBackend::downloadBegan(Handler cancel) {
    cancellation_ = std::move(cancel);
    // The counters start over for each download, since downloadReceived() adds to them.
    expectedBytes_ = 0;
    receivedBytes_ = 0;
    change(UpdateState::checking(), QStringLiteral("Downloading update…"));
}

// Stored without a notice; the total appears in the sentence with the next bytes received.
void FeedUpdateBackend::downloadLengthKnown(quint64 bytes) { expectedBytes_ = bytes; }

// Takes the size of the newest piece, not the running total. With 1000000 bytes expected and
// 524000 received so far, the sentence ends in "524 KB of 1 MB"; with no known length the second
// part is left out.
void FeedUpdateBackend::downloadReceived(quint64 bytes) {
    receivedBytes_ += bytes;
    QString text = QStringLiteral("Downloading update · ") + fileSize(receivedBytes_);
    if (expectedBytes_ > 0) text += QStringLiteral(" of ") + fileSize(expectedBytes_);
    change(UpdateState::checking(), text);
}

void FeedUpdateBackend::extractionBegan() {
    // The download's cancel handler does not apply to unpacking, so canceling is withdrawn.
    cancellation_ = nullptr;
    change(UpdateState::checking(), QStringLiteral("Preparing update…"));
}

void FeedUpdateBackend::extractionProgressed(double fraction) {
    change(UpdateState::checking(), QStringLiteral("Preparing update · %1%").arg(percent(fraction)));
}

void FeedUpdateBackend::readyToInstall(Reply reply) { stage(std::move(reply)); }

// Holds the updater's question open until installAndRelaunch() answers it. Without a version there
// is nothing to show as ready, so the update is skipped at once.
void FeedUpdateBackend::stage(Reply reply) {
    if (updateVersion_ && !updateVersion_->isEmpty()) {
        cancellation_ = nullptr;
        installReply_ = std::move(reply);
        change(UpdateState::ready(*updateVersion_), QStringLiteral("Update ready · ") + *updateVersion_);
        return;
    }
    change(UpdateState::none(), QStringLiteral("Update is missing its version"));
    reply(FeedChoice::skip);
}

void FeedUpdateBackend::installing(bool applicationQuit, Handler retryTermination) {
    // A retry is offered only while the application has yet to quit.
    retryTermination_ = applicationQuit ? nullptr : std::move(retryTermination);
    if (!updateVersion_) return;
    change(UpdateState::installing(*updateVersion_),
           applicationQuit ? QStringLiteral("Installing update…") : QStringLiteral("Waiting for Ormiva to quit…"));
}

void FeedUpdateBackend::installedAndRelaunched(Handler acknowledge) {
    change(UpdateState::none(), QStringLiteral("Update installed"));
    acknowledge();
}

// Items of the default channel need no entry here, as Appcast::newest() lets an item with an empty
// channel through.
QSet<QString> FeedUpdateBackend::allowedChannels() const {
    return channel_ == UpdateChannel::beta ? QSet<QString>{QStringLiteral("beta")} : QSet<QString>{};
}

void FeedUpdateBackend::validUpdateFound(const FeedItem& item) { updateVersion_ = item.version; }

void FeedUpdateBackend::cycleFinished(const std::optional<QString>& error) {
    // Only a check still in progress is closed here. A state that is ready, installing or already
    // cleared keeps its own sentence, such as "Update canceled".
    if (state_.kind != UpdateState::Kind::checking) return;
    change(UpdateState::none(),
           error ? QStringLiteral("Update check failed: ") + *error : QStringLiteral("No newer update is available"));
}

int FeedUpdateBackend::percent(double fraction) {
    // NaN is tested by itself because it is not less than 0 and would otherwise reach the integer
    // conversion.
    if (std::isnan(fraction) || fraction < 0) return 0;
    // The fraction is cut, not rounded: 0.999 gives 99, and 100 appears only once the fraction
    // reaches 1.
    return static_cast<int>(std::min(fraction, 1.0) * 100);
}

QString FeedUpdateBackend::fileSize(quint64 bytes) {
    const quint64 clamped = std::min<quint64>(bytes, std::numeric_limits<qint64>::max());
    if (clamped == 0) return QStringLiteral("Zero KB");
    if (clamped < 1000) return clamped == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(clamped);
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double scale = 1000;
    for (const Unit& unit : units) {
        const double value = static_cast<double>(clamped) / scale;
        const double step = std::pow(10.0, unit.decimals);
        // Rounding comes before the unit is chosen, so a value that rounds up to 1000 moves on to
        // the next unit. 999600 bytes round to 1000 KB, which is refused, then to 1.0 MB, shown as
        // "1 MB". The last unit is taken whatever its value.
        const double rounded = std::round(value * step) / step;
        if (rounded < 1000 || &unit == &units[std::size(units) - 1])
            return withoutTrailingZeros(rounded, unit.decimals) + QLatin1Char(' ') + QLatin1String(unit.name);
        scale *= 1000;
    }
    return {};
}
