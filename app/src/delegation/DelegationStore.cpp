// The store's state and wiring: delegations.json, the lookups, the request check, the cards
// put back into restored chats, and the two chat inputs (a finished turn, a closed lane).
#include "delegation/DelegationStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTimer>

#include "chatstate/Handoff.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationTexts.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "foundation/UserDefaults.h"
#include "lanes/HandoffText.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

// The store constructed last is the current one; the QPointer turns null when that store is
// destroyed.
QPointer<DelegationStore> currentStore;
// The stamp of the unreadable delegations.json last told about.
constexpr const char* unreadableToldKey = "qv.unreadableDelegationsTold";

}  // namespace

DelegationStore* DelegationStore::current() { return currentStore; }

LaneStore* DelegationStore::laneStore() const { return store_; }

CoreClient* DelegationStore::client() const { return client_; }

// A missing file is a normal first start with an empty list. A file that cannot be opened or
// decoded also leaves the list empty, but sets unreadableFile_, which makes save() move the file
// aside before it writes. error_ is set directly, since nothing can be connected to errorChanged
// yet; attach() tells the user later.
DelegationStore::DelegationStore(QString dataDir, QObject* parent) : QObject(parent), dataDir_(std::move(dataDir)) {
    currentStore = this;
    QFile file(url());
    if (!file.exists()) return;
    QString reason;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        try {
            delegations_ = DelegationCoding::decodeList(file.readAll());
            return;
        } catch (const DelegationDecodingError& failure) { reason = QString::fromStdString(failure.what()); }
    }
    // Its content is not lost: the first save moves it aside, byte for byte, under this name.
    unreadableFile_ = true;
    const QFileInfo info(file);
    // Size and modification time, as in "2048:1700000000000", stand for this state of the file, so
    // attach() can tell whether the user has already heard about it.
    unreadableStamp_ =
        QString::number(info.size()) + QLatin1Char(':') + QString::number(info.lastModified().toMSecsSinceEpoch());
    asidePath_ = dataDir_ + QStringLiteral("/delegations.unreadable-") +
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                 QStringLiteral(".json");
    error_ = QStringLiteral("Could not read delegations.json (") + reason +
             QStringLiteral("). It is kept as it is in ") + url() + QStringLiteral(" and moved to ") + asidePath_ +
             QStringLiteral(" before anything is saved.");
}

DelegationStore::~DelegationStore() = default;

QString DelegationStore::url() const { return dataDir_ + QStringLiteral("/delegations.json"); }

// An empty text clears the store's own error but is not passed on, so the client's last error
// stays as it was.
void DelegationStore::setError(const QString& text) {
    error_ = text;
    emit errorChanged();
    if (client_ && !text.isEmpty()) client_->setLastError(text);
}

// The unreadable file has to be out of the way before anything is written at url(). QSaveFile then
// replaces the target only on commit, so a failed write leaves the previous file whole.
void DelegationStore::save() {
    QDir().mkpath(dataDir_);
    if (unreadableFile_) {
        // If the move fails, unreadableFile_ stays set and nothing is written, so the next save
        // tries again. If the file has vanished meanwhile there is nothing to keep and the save
        // goes on.
        if (QFile::exists(url()) && !QFile::rename(url(), asidePath_)) {
            setError(QStringLiteral("Could not save delegations: delegations.json could not be read and could not be "
                                    "set aside, so it is left as it is."));
            return;
        }
        unreadableFile_ = false;
        setError(QStringLiteral("Could not read delegations.json. It was kept as ") + asidePath_ + QLatin1Char('.'));
    }
    QSaveFile file(url());
    const QByteArray bytes = DelegationCoding::encodeList(delegations_);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setError(QStringLiteral("Could not save delegations: ") + file.errorString());
        return;
    }
    // Only an error of saving is cleared by a good save. The message about the file set aside
    // starts with "Could not read" and stays, so the user can still find the old records.
    if (error_.startsWith(QLatin1String("Could not save delegations"))) setError({});
}

// ---- lookups

QList<Delegation> DelegationStore::active() const {
    QList<Delegation> found;
    for (const Delegation& delegation : delegations_)
        if (delegation.status.active()) found.append(delegation);
    return found;
}

QList<Delegation> DelegationStore::readyUnseen() const {
    QList<Delegation> found;
    for (const Delegation& delegation : delegations_)
        if (delegation.status.kind == Delegation::Status::ready && !delegation.seen) found.append(delegation);
    return found;
}

// The pointer leads into delegations_ and is good only until the list changes; use delegation()
// for a copy that outlasts that.
Delegation* DelegationStore::find(const QString& id) {
    for (Delegation& delegation : delegations_)
        if (delegation.id == id) return &delegation;
    return nullptr;
}

std::optional<Delegation> DelegationStore::delegation(const QString& id) const {
    for (const Delegation& delegation : delegations_)
        if (delegation.id == id) return delegation;
    return std::nullopt;
}

std::optional<Delegation> DelegationStore::delegationForLane(const QString& laneId) const {
    for (const Delegation& delegation : delegations_)
        if (delegation.workerLaneId == laneId || delegation.reviewerLaneId == laneId) return delegation;
    return std::nullopt;
}

// The exact item id wins. Failing that, the title decides, but only when a single delegation of
// the lane has it: two requests named "Fix tests" give nullopt rather than a guess.
std::optional<Delegation> DelegationStore::delegation(const QString& sourceLaneId, const QString& itemId,
                                                      const QString& title) const {
    for (const Delegation& delegation : delegations_)
        if (delegation.sourceLaneId == sourceLaneId && delegation.sourceItemId == itemId) return delegation;
    const QString key = title.trimmed();
    std::optional<Delegation> match;
    for (const Delegation& delegation : delegations_) {
        if (delegation.sourceLaneId != sourceLaneId || delegation.sourceRequestTitle.value_or(delegation.title) != key)
            continue;
        if (match) return std::nullopt;
        match = delegation;
    }
    return match;
}

Lane* DelegationStore::lane(const std::optional<QString>& id) const {
    if (!id || !store_) return nullptr;
    return store_->lane(*id);
}

Lane* DelegationStore::workerLane(const Delegation& delegation) const {
    return delegation.workerLaneId.isEmpty() ? nullptr : lane(delegation.workerLaneId);
}

QString DelegationStore::requestKey(const QString& laneId, const QString& itemId) {
    return laneId + QLatin1Char(':') + itemId;
}

// No text means no longer busy. Clearing an id that was not busy emits nothing.
void DelegationStore::setBusy(const QString& id, const std::optional<QString>& text) {
    if (text)
        busy_.insert(id, *text);
    else if (!busy_.remove(id))
        return;
    emit busyChanged();
}

// A missing worker lane means nothing while lanes are still being restored, so that case is ruled
// out first.
bool DelegationStore::stranded(const Delegation& delegation) const {
    return delegation.status.active() && store_ && !store_->restoring() && !workerLane(delegation);
}

bool DelegationStore::applicationActive() const {
    // A callback set on the lane store takes precedence over Qt's own application state.
    if (store_ && store_->applicationActive) return store_->applicationActive();
    return qGuiApp && qGuiApp->applicationState() == Qt::ApplicationActive;
}

// ---- requests

std::optional<QString> DelegationStore::requestError(const Delegation::Request& request, const Lane& lane) const {
    // The checks run from plain text to the disk and then the engines, and the first failure is
    // returned. The git root is tested before the path check because that dereferences it.
    if (const auto error = request.errorText()) return error;
    const WorkspaceInfo workspace = lane.workspace();
    if (!workspace.gitRoot) return QStringLiteral("Delegation needs a git repository.");
    // A lane with its own worktree has the owned paths checked there, not in the main checkout.
    if (const auto error = request.pathError(lane.worktreePath().value_or(*workspace.gitRoot))) return error;
    // "self" stands for the engine of the asking lane, so it is replaced by that engine's name
    // before the lookup. Without a client no engine counts as installed.
    const QString reviewer = request.reviewer == QLatin1String("self") ? binaryName(lane.engine()) : request.reviewer;
    for (const QString& name : {request.worker, reviewer}) {
        const bool installed =
            client_ && std::any_of(client_->engines().begin(), client_->engines().end(), [&](const EngineInfo& engine) {
                return binaryName(engine.engine) == name && engine.threadProtocol != LaneProtocol::none;
            });
        if (!installed) return QStringLiteral("Engine is not installed with chat support: ") + name + QLatin1Char('.');
    }
    return std::nullopt;
}

void DelegationStore::restoreCards(ThreadState& state, const QString& laneId) {
    for (auto delegation = delegations_.crbegin(); delegation != delegations_.crend(); ++delegation) {
        if (delegation->sourceLaneId != laneId || !delegation->sourceRequest || !delegation->sourceItemId) continue;
        const QString itemId = *delegation->sourceItemId;
        // A card already in the chat is skipped, so running this twice on one thread, from
        // attach() and from the client's hook, adds nothing twice.
        if (std::any_of(state.items().begin(), state.items().end(),
                        [&](const ThreadState::Item& item) { return item.id == itemId; }))
            continue;
        const QString json = QString::fromStdString(DelegationCoding::encode(*delegation->sourceRequest).dump());
        state.appendItem(
            ThreadState::Item::make(ThreadState::Item::assistant, itemId,
                                    QStringLiteral("```qv-delegation\n") + json + QStringLiteral("\n```")));
    }
}

// ---- wiring

void DelegationStore::attach(LaneStore* store, CoreClient* client) {
    store_ = store;
    client_ = client;
    // The client keeps this callback and may outlive the store, hence the QPointer.
    client->restoreDelegationCards = [self = QPointer<DelegationStore>(this)](ThreadState& state, const QString& key) {
        if (self) self->restoreCards(state, key);
    };
    // Threads that exist already may have been restored before the hook was set, so their cards
    // are put back here.
    for (const std::shared_ptr<ThreadState>& state : client->threads())
        if (const auto key = state->config().persistKey) restoreCards(*state, *key);
    // The guard here and the unique connection below keep a second attach() from handling each
    // event twice.
    if (!busConnection_)
        busConnection_ = connect(&CommandBus::shared(), &CommandBus::posted, this, &DelegationStore::observe);
    connect(store, &LaneStore::worktreeDiscarded, this, &DelegationStore::worktreeDiscarded, Qt::UniqueConnection);
    // The page would only say that nothing was delegated: the user learns at start-up where the
    // records they had are kept.
    if (unreadableFile_ && UserDefaults::textValue(QLatin1String(unreadableToldKey), {}) != unreadableStamp_) {
        // Storing the stamp limits the notice to one for each state of the file; an unreadable
        // file with another size or time is announced again.
        UserDefaults::storeValue(QLatin1String(unreadableToldKey), unreadableStamp_);
        notice(QStringLiteral("delegations.json could not be read"),
               QStringLiteral("Kept as it is; set aside as ") + QFileInfo(asidePath_).fileName() +
                   QStringLiteral(" before the next save. The Delegations page says more."),
               ToastCenter::Toast::Kind::error, std::nullopt);
    }
    // The ids are noted now, but the status is read again before verification starts, since it can
    // change during the delay and the wait for the lanes.
    QStringList unfinished;
    for (const Delegation& delegation : delegations_)
        if (delegation.status.kind == Delegation::Status::verifying) unfinished.append(delegation.id);
    if (!unfinished.isEmpty())
        QTimer::singleShot(reverifyDelayMs, this, [this, unfinished] { reverifyWhenRestored(unfinished); });
}

bool DelegationStore::lanesRestored() const { return store_ && !store_->restoring() && store_->heldChatCount() == 0; }

void DelegationStore::reverifyWhenRestored(const QStringList& ids) {
    if (!store_) return;
    // A worker whose chat is not back yet is not closed: wait for the lanes.
    if (!lanesRestored()) {
        // The handle is shared with the lambda because it is assigned only after connect()
        // returns, and the lambda needs it to end its own connection.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(store_, &LaneStore::restoreProgressed, this, [this, ids, connection] {
            if (!lanesRestored()) return;
            // Disconnecting first keeps later progress signals from starting the same verification
            // again.
            disconnect(*connection);
            reverifyWhenRestored(ids);
        });
        return;
    }
    for (const QString& id : ids)
        if (const Delegation* delegation = find(id);
            delegation && delegation->status.kind == Delegation::Status::verifying)
            runVerification(id, delegation->round, true);
}

void DelegationStore::observe(const QString& name, const QVariant& object) {
    // An object that is not a string becomes nullopt, which both handlers ignore.
    const std::optional<QString> id =
        object.typeId() == QMetaType::QString ? std::optional<QString>(object.toString()) : std::nullopt;
    // The calls are queued, so the handlers run from the event loop after the code that posted the
    // event has returned.
    if (name == QLatin1String(CommandBus::threadTurnCompleted))
        QMetaObject::invokeMethod(this, [this, id] { turnCompleted(id); }, Qt::QueuedConnection);
    else if (name == QLatin1String(CommandBus::laneRemoved))
        QMetaObject::invokeMethod(this, [this, id] { laneRemoved(id); }, Qt::QueuedConnection);
}

void DelegationStore::turnCompleted(const std::optional<QString>& threadId) {
    if (!threadId || !store_) return;
    Lane* chat = nullptr;
    for (Lane* lane : store_->allLanes())
        if (lane->thread() && lane->thread()->id() == *threadId) {
            chat = lane;
            break;
        }
    if (!chat) return;
    // Requests in the finished answer are handled for every chat, before its role in a delegation
    // is looked at.
    handleRequests(*chat);
    // This is a copy, so it stays usable whatever the calls below do to the stored list.
    const std::optional<Delegation> delegation = delegationForLane(chat->id());
    if (!delegation) return;
    if (delegation->workerLaneId == chat->id()) {
        // Instructions that waited for this turn go first; their turn is the one verified.
        if (const auto waiting = waitingPrompts_.find(delegation->id); waiting != waitingPrompts_.end()) {
            const QString text = waiting.value();
            // The text is taken out before it is sent, so an entry that sending might queue under
            // the same id would not be erased with it.
            waitingPrompts_.erase(waiting);
            promptWorker(delegation->id, text);
            return;
        }
        // A turn in the worker chat counts as finished work only while the status is working; in
        // other states it changes nothing.
        if (delegation->status.kind == Delegation::Status::working)
            feed(delegation->id, {Delegation::Event::workerTurnDone});
        return;
    }
    if (delegation->reviewerLaneId != chat->id() || delegation->status.kind != Delegation::Status::reviewing) return;
    // The turn that ended was not the review: the prompt that waited for it goes now.
    if (const auto waiting = waitingReviews_.find(delegation->id); waiting != waitingReviews_.end()) {
        const QString prompt = waiting.value();
        waitingReviews_.erase(waiting);
        promptReviewer(delegation->id, *chat->thread(), prompt);
        return;
    }
    const QString answer = chat->thread()->lastAssistantText();
    Delegation::Review review;
    review.id = newUuidText();
    review.round = delegation->round;
    review.engine = binaryName(chat->engine());
    review.at = QDateTime::currentDateTimeUtc();
    // Without a recognised verdict the field keeps its default. The words for approve and reject
    // are spelled as DelegationStatusChipModel::colorName() compares them, so they must change
    // together.
    if (const auto verdict = Handoff::verdict(answer))
        review.verdict = *verdict == Handoff::Verdict::approve  ? QStringLiteral("approve")
                         : *verdict == Handoff::Verdict::reject ? QStringLiteral("reject")
                                                                : QStringLiteral("changes-requested");
    review.findings = DelegationTexts::findings(answer);
    feed(delegation->id, {Delegation::Event::Reviewed{review}});
}

void DelegationStore::laneRemoved(const std::optional<QString>& laneId) {
    if (!laneId) return;
    // The ids are collected first because feed() may change the list being walked. A lane that is
    // both worker and reviewer of one delegation counts as its worker.
    QStringList workers;
    QStringList reviewers;
    for (const Delegation& delegation : delegations_) {
        if (delegation.workerLaneId == *laneId)
            workers.append(delegation.id);
        else if (delegation.reviewerLaneId == *laneId)
            reviewers.append(delegation.id);
    }
    for (const QString& id : workers) {
        // The waiting text goes before the event is fed, so it cannot be sent for a chat that is
        // closed.
        waitingPrompts_.remove(id);
        feed(id, {Delegation::Event::workerClosed});
    }
    for (const QString& id : reviewers) {
        waitingReviews_.remove(id);
        feed(id, {Delegation::Event::reviewerClosed});
    }
}

// One discarded worktree can end several delegations, so the signal and the save come once, after
// the loop. Records already discarded are skipped, and a repeated signal therefore saves nothing.
void DelegationStore::worktreeDiscarded(const QStringList& laneIds) {
    bool changed = false;
    for (Delegation& delegation : delegations_) {
        if (!laneIds.contains(delegation.workerLaneId) || delegation.status.kind == Delegation::Status::discarded)
            continue;
        // Whatever it was doing, the worker chat now works in the main checkout: nothing is
        // verified there or sent to it on the delegation's behalf.
        delegation.status = {Delegation::Status::discarded};
        waitingPrompts_.remove(delegation.id);
        waitingReviews_.remove(delegation.id);
        changed = true;
    }
    if (!changed) return;
    emit delegationsChanged();
    save();
}
