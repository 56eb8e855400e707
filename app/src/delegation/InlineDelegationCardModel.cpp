/*
 * Presents a delegation request written in a chat's markdown as a card, before and after it is
 * started. The markdown is parsed into a request; the lane, the item id and the request's title
 * then find the started delegation in the store, if there is one. Where both exist, the displayed
 * values come from the started record and the request is the fallback. Nothing derived is cached
 * in the model, so watch() must keep following the right store, lanes and chat state for `changed`
 * to reach the view. Starting, editing and focusing lanes go through the stores and the command
 * bus.
 */
#include "delegation/InlineDelegationCardModel.h"

#include <QHash>

#include "chatstate/ThreadState.h"
#include "delegation/DelegatePrefill.h"
#include "delegation/DelegationStore.h"
#include "engines/EngineBinaryName.h"
#include "engines/EngineSymbol.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// A transcript redraws its rows often; each block's text is parsed once per item and text.
struct ParsedBlock {
    // The text that gave `request`. Comparing it on lookup makes an item whose text has grown or
    // changed parse again under the same id.
    QString text;
    std::optional<Delegation::Request> request;
};
// Bounds the memory of a cache that lives as long as the process.
constexpr qsizetype parsedBlockLimit = 512;

std::optional<Delegation::Request> parsedRequest(const QString& itemId, const QString& text) {
    // One cache for all cards. No lock guards it, so calls have to come from a single thread.
    static QHash<QString, ParsedBlock> parsed;
    const auto found = parsed.constFind(itemId);
    // A stored empty result is a hit as well, so text that does not parse is not tried again on
    // each redraw.
    if (found != parsed.cend() && found->text == text) return found->request;
    // Drops everything rather than the oldest entry: with 512 entries the next miss empties the
    // cache and leaves 1. The cards keep their own copy of the request, so the only cost is
    // parsing again.
    if (parsed.size() >= parsedBlockLimit) parsed.clear();
    const std::optional<Delegation::Request> request = Delegation::Request::parse(text);
    parsed.insert(itemId, {text, request});
    return request;
}

QString lines(const QStringList& values, const QString& empty) {
    return values.isEmpty() ? empty : values.join(QLatin1Char('\n'));
}

}  // namespace

// Watching starts at once, because the current store serves as the default and a card may never be
// given one.
InlineDelegationCardModel::InlineDelegationCardModel(QObject* parent) : QObject(parent) { watch(); }

InlineDelegationCardModel::~InlineDelegationCardModel() = default;

void InlineDelegationCardModel::setMarkdown(const QString& markdown) {
    if (markdown_ == markdown) return;
    markdown_ = markdown;
    parse();
}

void InlineDelegationCardModel::setItemId(const QString& itemId) {
    if (itemId_ == itemId) return;
    itemId_ = itemId;
    parse();
}

void InlineDelegationCardModel::setLane(Lane* lane) {
    if (lane_ == lane) return;
    if (lane_) disconnect(lane_, nullptr, this, nullptr);
    lane_ = lane;
    // A changed lane may carry a new chat state, so the watch is renewed before the view is told
    // to read again.
    if (lane)
        connect(lane, &Lane::changed, this, [this] {
            watch();
            emit changed();
        });
    watch();
    emit inputsChanged();
    emit changed();
}

// An explicitly set store wins over the process's current one. The other methods ask here instead
// of reading the field, so that they all see the same fallback.
DelegationStore* InlineDelegationCardModel::delegations() const {
    return delegations_ ? delegations_.data() : DelegationStore::current();
}

void InlineDelegationCardModel::setDelegations(DelegationStore* delegations) {
    if (delegations_ == delegations) return;
    delegations_ = delegations;
    // No disconnect is needed here: watch() compares the store in effect with the one it follows.
    // Setting the store that already served as the default therefore keeps the connections.
    watch();
    emit inputsChanged();
    emit changed();
}

LaneStore* InlineDelegationCardModel::laneStore() const {
    DelegationStore* store = delegations();
    return store ? store->laneStore() : nullptr;
}

CoreClient* InlineDelegationCardModel::client() const {
    DelegationStore* store = delegations();
    return store ? store->client() : nullptr;
}

// Items without an id bypass the cache, where they would all share the one empty key and keep
// replacing each other's entry.
void InlineDelegationCardModel::parse() {
    request_ = itemId_.isEmpty() ? Delegation::Request::parse(markdown_) : parsedRequest(itemId_, markdown_);
    emit inputsChanged();
    emit changed();
}

// Brings the connections in line with the store and chat state now in effect. It can be called
// repeatedly, since an unchanged pointer is left alone and no signal gets connected twice.
void InlineDelegationCardModel::watch() {
    DelegationStore* store = delegations();
    if (store != watched_) {
        if (watched_) disconnect(watched_, nullptr, this, nullptr);
        watched_ = store;
        if (store) {
            // The braces need one common pointer type, so a signal with other parameters cannot
            // join this loop.
            for (auto signal : {&DelegationStore::delegationsChanged, &DelegationStore::requestsChanged,
                                &DelegationStore::busyChanged})
                connect(store, signal, this, &InlineDelegationCardModel::changed);
            if (LaneStore* lanes = store->laneStore())
                connect(lanes, &LaneStore::lanesChanged, this, &InlineDelegationCardModel::changed);
        }
    }
    std::shared_ptr<ThreadState> state = lane_ ? lane_->thread() : nullptr;
    if (state != state_) {
        disconnect(stateWatch_);
        state_ = std::move(state);
        // The shared pointer held in `state_` keeps the watched chat state alive until the next
        // one replaces it.
        if (state_)
            stateWatch_ = connect(state_.get(), &ThreadState::statusChanged, this, &InlineDelegationCardModel::changed);
    }
}

// Lane "L1" and item "i7" give "L1:i7". The store's starting requests and request errors are
// looked up by this text, so its form must match the keys used there.
QString InlineDelegationCardModel::key() const {
    return (lane_ ? lane_->id() : QString()) + QLatin1Char(':') + itemId_;
}

// Looks the record up anew on each call, so a caller that needs several fields should keep the
// result. It is empty until the request has parsed and both a lane and a store are present.
std::optional<Delegation> InlineDelegationCardModel::delegation() const {
    DelegationStore* store = delegations();
    if (!request_ || !lane_ || !store) return std::nullopt;
    return store->delegation(lane_->id(), itemId_, request_->title);
}

bool InlineDelegationCardModel::starting() const {
    DelegationStore* store = delegations();
    return store && lane_ && store->startingRequests().contains(key());
}

// Reads the state kept by watch(), not the lane's present one, so it is only as fresh as the last
// watch() call.
bool InlineDelegationCardModel::sourceRunning() const {
    return state_ && state_->status().kind == ThreadState::Status::running;
}

std::optional<QString> InlineDelegationCardModel::liveError() const {
    DelegationStore* store = delegations();
    if (!request_ || !lane_ || !store) return std::nullopt;
    return store->requestError(*request_, *lane_);
}

// The order decides: text that does not parse is "invalid" whatever the store holds, and an
// existing delegation wins over a start still listed as under way.
QString InlineDelegationCardModel::state() const {
    if (!request_) return QStringLiteral("invalid");
    if (delegation()) return QStringLiteral("started");
    return starting() ? QStringLiteral("starting") : QStringLiteral("ready");
}

QString InlineDelegationCardModel::title() const {
    if (const auto started = delegation()) return started->title;
    return request_ ? request_->title : QString();
}

Engine InlineDelegationCardModel::workerEngine() const {
    // The record's engine takes precedence, so a later edit of the markdown does not relabel a
    // delegation already started.
    if (const auto started = delegation()) return engineFromBinaryName(started->workerEngine);
    return engineFromBinaryName(request_ ? request_->worker : QString());
}

Engine InlineDelegationCardModel::reviewerEngine() const {
    if (const auto started = delegation()) return engineFromBinaryName(started->reviewerEngine);
    // Before the start, "self" stands for the engine of the lane that holds the card. Without a
    // lane the word is passed on below like any binary name.
    if (request_ && request_->reviewer == QLatin1String("self") && lane_) return lane_->engine();
    return engineFromBinaryName(request_ ? request_->reviewer : QString());
}

QString InlineDelegationCardModel::workerName() const { return displayName(workerEngine()); }

QString InlineDelegationCardModel::workerSymbol() const { return engineSymbol(workerEngine()); }

QString InlineDelegationCardModel::reviewerName() const { return displayName(reviewerEngine()); }

QString InlineDelegationCardModel::reviewerSymbol() const { return engineSymbol(reviewerEngine()); }

QString InlineDelegationCardModel::roundsText() const {
    const auto started = delegation();
    // With neither a record nor a request the count is 0 and the text reads "Up to 0 rounds".
    const std::int64_t rounds = started ? started->maxRounds : request_ ? request_->maxRounds : 0;
    return QStringLiteral("Up to ") + QString::number(rounds) + QStringLiteral(" rounds");
}

QString InlineDelegationCardModel::goal() const {
    if (const auto started = delegation()) return started->brief.goal;
    return request_ ? request_->goal : QString();
}

QString InlineDelegationCardModel::ownedText() const {
    // The record's list is used even when empty, so a started delegation without paths shows the
    // placeholder and not the request's paths.
    const auto started = delegation();
    return lines(started    ? started->ownedPaths
                 : request_ ? request_->ownedPaths
                            : QStringList(),
                 QStringLiteral("No owned files specified"));
}

QString InlineDelegationCardModel::verifyText() const {
    const auto started = delegation();
    return lines(started    ? started->verify
                 : request_ ? request_->verify
                            : QStringList(),
                 QStringLiteral("No verification commands specified"));
}

QVariant InlineDelegationCardModel::status() const {
    const auto started = delegation();
    // An invalid QVariant, which QML sees as undefined, stands for "not started".
    return started ? QVariant::fromValue(started->status) : QVariant();
}

QString InlineDelegationCardModel::errorText() const {
    // A problem found in the request as it is now comes before the error stored under this card's
    // key.
    if (const auto live = liveError()) return *live;
    DelegationStore* store = delegations();
    return store && lane_ ? store->requestErrors().value(key()) : QString();
}

// An existing delegation does not disable editing; only a missing request, a start under way or a
// running source chat does.
bool InlineDelegationCardModel::editEnabled() const { return request_ && !starting() && !sourceRunning(); }

bool InlineDelegationCardModel::startEnabled() const { return editEnabled() && !liveError(); }

Lane* InlineDelegationCardModel::workerLane() const {
    const auto started = delegation();
    DelegationStore* store = delegations();
    return started && store ? store->workerLane(*started) : nullptr;
}

bool InlineDelegationCardModel::openWorkerEnabled() const { return workerLane() != nullptr; }

bool InlineDelegationCardModel::openReviewEnabled() const {
    const auto started = delegation();
    DelegationStore* store = delegations();
    // The reviewer's lane is looked up each time, so the button goes off once the store no longer
    // finds it.
    return started && store && store->lane(started->reviewerLaneId);
}

bool InlineDelegationCardModel::worktreeShown() const {
    const Lane* worker = workerLane();
    // `worktreePath()` is tested for being present, so a thread lane without a worktree gets no
    // worktree controls.
    return worker && worker->kind() == Lane::Kind::thread && worker->worktreePath();
}

QVariant InlineDelegationCardModel::record() const {
    const auto started = delegation();
    return started ? QVariant::fromValue(*started) : QVariant();
}

void InlineDelegationCardModel::start() {
    DelegationStore* store = delegations();
    // The delegation() test is needed beside startEnabled(), which does not look for a started
    // record; without it a second click could start the same request again. startEnabled() also
    // ensures that `request_` holds a value for the dereference below.
    if (!startEnabled() || !store || !lane_ || delegation()) return;
    store->start(*request_, *lane_, itemId_);
}

void InlineDelegationCardModel::edit() {
    if (!editEnabled() || !lane_) return;
    // The form is filled from the parsed request, not from a started record, and posted on the
    // command bus, so the card needs no knowledge of who shows it.
    DelegatePrefill prefill;
    prefill.workspace = lane_->workspace();
    prefill.sourceLaneId = lane_->id();
    prefill.sourceItemId = itemId_;
    prefill.request = request_;
    CommandBus::shared().post(QLatin1String(CommandBus::delegate), QVariant::fromValue(prefill));
}

void InlineDelegationCardModel::openWorker() {
    DelegationStore* store = delegations();
    Lane* worker = workerLane();
    if (store && worker && store->laneStore()) store->laneStore()->focus(*worker, LaneStore::FocusSource::pointer);
}

void InlineDelegationCardModel::openReview() {
    const auto started = delegation();
    DelegationStore* store = delegations();
    Lane* reviewer = started && store ? store->lane(started->reviewerLaneId) : nullptr;
    // A reviewer can only have been found through a store, so `store` is not null once the first
    // test passes.
    if (reviewer && store->laneStore()) store->laneStore()->focus(*reviewer, LaneStore::FocusSource::pointer);
}
