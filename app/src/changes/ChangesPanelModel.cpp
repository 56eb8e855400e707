/*
 * Drives the Changes panel from lane, chat and folder signals to the diff on display. reload()
 * asks the client for the file list under a fresh request id, apply() takes the answer, and
 * showFiles() passes the chosen file to show(), which parses its diff or finds it in the cache.
 * Setting a client or a lane starts no load by itself.
 */
#include "changes/ChangesPanelModel.h"

#include <QSet>
#include <algorithm>
#include <utility>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "sessionrecords/FleetSessions.h"

ChangesPanelModel::ChangesPanelModel(QObject* parent) : QObject(parent) {
    connect(&FleetSessions::shared(), &FleetSessions::sessionsChanged, this, &ChangesPanelModel::findFleet);
}

ChangesPanelModel::~ChangesPanelModel() = default;

void ChangesPanelModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    client_ = client;
    emit clientChanged();
}

void ChangesPanelModel::setLane(Lane* lane) {
    if (lane_ == lane) return;
    if (lane_) disconnect(lane_, nullptr, this, nullptr);
    lane_ = lane;
    // Remembered so that laneUpdated() can tell a change of folder from the lane's other changes.
    cwd_ = lane ? lane->cwd() : QString();
    if (lane) connect(lane, &Lane::changed, this, &ChangesPanelModel::laneUpdated);
    watchChat();
    findFleet();
    emit laneChanged();
}

void ChangesPanelModel::findFleet() {
    const std::optional<FleetSession> fleet = lane_ ? FleetSessions::shared().session(lane_->id()) : std::nullopt;
    const QString id = fleet ? fleet->id : QString();
    // Runs on every change of the fleet sessions, so it signals only when the lane's own fleet
    // differs.
    if (fleetId_ == id) return;
    fleetId_ = id;
    emit fleetIdChanged();
}

void ChangesPanelModel::watchChat() {
    std::shared_ptr<ThreadState> state = lane_ ? lane_->thread() : nullptr;
    if (state == state_) return;
    // Without this, turns completed in the previous chat would go on starting loads here.
    disconnect(turnWatch_);
    state_ = std::move(state);
    if (state_) turnWatch_ = connect(state_.get(), &ThreadState::turnCountChanged, this, &ChangesPanelModel::reload);
}

// A chat moved into another folder: nothing of the old folder may show for the new one.
void ChangesPanelModel::laneUpdated() {
    // Must run before the folder check, as a lane can get another thread while its folder stays
    // the same.
    watchChat();
    if (!lane_ || lane_->cwd() == cwd_) return;
    cwd_ = lane_->cwd();
    fileList_.setFiles({}, cwd_);
    cache_.clear();
    clearSelection();
    emit filesChanged();
    reload();
}

QString ChangesPanelModel::totalAdditions() const {
    quint64 sum = 0;
    for (const ChangedFile& file : files()) sum += file.additions;
    return QString::number(sum);
}

QString ChangesPanelModel::totalDeletions() const {
    quint64 sum = 0;
    for (const ChangedFile& file : files()) sum += file.deletions;
    return QString::number(sum);
}

// Three files give 98; one file gives 38, raised to 60; six give 188, cut to 180.
qreal ChangesPanelModel::listIdealHeight() const { return std::max(std::min(30.0 * fileCount() + 8, 180.0), 60.0); }

void ChangesPanelModel::setSplit(bool split) {
    if (split_ == split) return;
    split_ = split;
    if (diff_) diff_->setSplit(split);
    emit splitChanged();
}

void ChangesPanelModel::setCollapse(bool collapse) {
    // Also ends the round trip with the diff view: a view that reports the value it was just given
    // stops here.
    if (collapse_ == collapse) return;
    collapse_ = collapse;
    if (diff_) diff_->setCollapse(collapse);
    emit collapseChanged();
}

void ChangesPanelModel::reload() {
    if (!client_ || !lane_) return;
    setLoading(true);
    setFailure(std::nullopt);
    ++reloadTick_;
    emit reloadTickChanged();
    // Set before the call, so an answer finds its id in place however soon it comes. The callback
    // holds a copy of the id to compare, and a QPointer so that an answer after the model's end
    // does nothing.
    requestId_ = QUuid::createUuid();
    client_->changes(lane_->cwd(), [model = QPointer<ChangesPanelModel>(this),
                                    request = requestId_](const CoreResult<QList<ChangedFile>>& result) {
        if (model) model->apply(request, result);
    });
}

void ChangesPanelModel::apply(const QUuid& request, const CoreResult<QList<ChangedFile>>& result) {
    // A late answer leaves the loading flag, the failure and the list alone, since they belong to
    // the newer load.
    if (request != requestId_) {
        emit loadSettled(false);
        return;
    }
    setLoading(false);
    if (!result.value) {
        // The files and diff of the last good load stay on display beside the failure.
        setFailure(failureMessage);
        emit loadSettled(true);
        return;
    }
    showFiles(*result.value);
    emit loadSettled(true);
}

void ChangesPanelModel::showFiles(const QList<ChangedFile>& files) {
    fileList_.setFiles(files, cwd_);
    QSet<DiffCacheKey> keys;
    keys.reserve(files.size());
    for (const ChangedFile& file : files) keys.insert(DiffCacheKey::of(file.path, file.diff));
    // The key is made from path and diff, so a file whose diff changed loses its old parse here
    // and show() parses it anew when needed.
    cache_.removeIf([&](const auto& entry) { return !keys.contains(entry.key()); });
    emit filesChanged();
    if (files.isEmpty()) {
        clearSelection();
    } else {
        const auto kept = std::find_if(files.cbegin(), files.cend(),
                                       [&](const ChangedFile& file) { return selected_ && file.path == *selected_; });
        show(kept != files.cend() ? *kept : files.first());
    }
}

void ChangesPanelModel::select(const QString& path) {
    const auto found =
        std::find_if(files().cbegin(), files().cend(), [&](const ChangedFile& file) { return file.path == path; });
    if (found != files().cend()) show(*found);
}

void ChangesPanelModel::show(const ChangedFile& file) {
    // A reload can bring a new diff for the same path; then the view is replaced but
    // selectedChanged stays silent.
    const bool moved = selected_ != file.path;
    selected_ = file.path;
    fileList_.setSelected(file.path);
    const DiffCacheKey key = DiffCacheKey::of(file.path, file.diff);
    auto entry = cache_.find(key);
    if (entry == cache_.end()) entry = cache_.insert(key, ParsedDiff(key, file.diff));
    parsed_ = *entry;
    if (moved) emit selectedChanged();
    // An unchanged diff keeps its existing view object, so a reload does not make the viewer start
    // over.
    if (diff_ && diff_->diff().key() == key) return;
    // diff_ already points to the new view when diffChanged goes out. The old one is deleted only
    // later, from the event loop, so bindings can let go of it first.
    DiffViewModel* previous = std::exchange(diff_, new DiffViewModel(*parsed_, split_, collapse_, this));
    connect(diff_, &DiffViewModel::collapseChanged, this, [this, view = diff_] { setCollapse(view->collapse()); });
    emit diffChanged();
    if (previous) previous->deleteLater();
}

void ChangesPanelModel::clearSelection() {
    const bool had = selected_.has_value();
    selected_.reset();
    parsed_.reset();
    fileList_.setSelected({});
    if (had) emit selectedChanged();
    // Cleared before the signal for the same reason as in show(): listeners must read null, not
    // the view about to go.
    if (DiffViewModel* previous = std::exchange(diff_, nullptr)) {
        emit diffChanged();
        previous->deleteLater();
    }
}

void ChangesPanelModel::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit loadingChanged();
}

void ChangesPanelModel::setFailure(const std::optional<QString>& failure) {
    if (failure_ == failure) return;
    failure_ = failure;
    emit failureChanged();
}
