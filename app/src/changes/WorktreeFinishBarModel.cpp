/*
 * Turns the state of one lane's worktree into the texts, menu rows and flags that a finishing bar
 * binds to, and starts the git actions behind them. A new client, lane or reload tick leads to
 * load(), whose reply passes through applyStatus() into status_; the getters compute their values
 * from such fields on demand, so `changed` is what makes bindings read them again. Commit, merge,
 * push and discard share one pattern: return when busy_ is set, set it, hand the work to the
 * client or store, and clear it in a callback. Those callbacks hold a QPointer because the bar may
 * be destroyed before the reply comes.
 */
#include "changes/WorktreeFinishBarModel.h"

#include <QTimer>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "design/MenuRows.h"
#include "engines/EngineBinaryName.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

namespace {

// openCommitRow() compares the lane's title with this text and starts with an empty message when
// they match.
const QString kNewChat = QStringLiteral("New chat");

QVariantMap segment(const QString& text, bool muted) {
    return {{QStringLiteral("text"), text},
            {QStringLiteral("tone"), muted ? QStringLiteral("muted") : QStringLiteral("text")}};
}

// Spaces and tabs only: the commit button's test, which leaves line breaks alone.
QString trimmedOfSpacesAndTabs(const QString& text) {
    // first and last bound a half-open range that shrinks from both ends. For a space, a tab,
    // "fix" and a space, first stops at 2 and last at 5, so mid(2, 3) gives "fix". For blank text
    // first runs up to last, the second loop does nothing and the result is empty.
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

}  // namespace

WorktreeFinishBarModel::WorktreeFinishBarModel(QObject* parent) : QObject(parent) {
    // The bus is shared, so posts about other commands and other worktrees arrive here too; the
    // slot filters them by name and path.
    connect(&CommandBus::shared(), &CommandBus::posted, this, &WorktreeFinishBarModel::worktreeMerged);
}

WorktreeFinishBarModel::~WorktreeFinishBarModel() = default;

void WorktreeFinishBarModel::setClient(CoreClient* client) {
    if (client_ == client) return;
    // The null signal and slot act as wildcards: each connection from the old client to this bar
    // goes, so it can no longer trigger `changed` here.
    if (client_) disconnect(client_, nullptr, this, nullptr);
    client_ = client;
    if (client) connect(client, &CoreClient::ghAvailableChanged, this, &WorktreeFinishBarModel::changed);
    emit inputsChanged();
    emit changed();
    // load() returns early until both client and lane are set, so the two may be assigned in
    // either order and the later one starts the read.
    load();
}

void WorktreeFinishBarModel::setStore(LaneStore* store) {
    if (store_ == store) return;
    // The store has no part in reading the status, so a new one only refreshes derived texts such
    // as base() and starts no read.
    store_ = store;
    emit inputsChanged();
    emit changed();
}

void WorktreeFinishBarModel::setLane(Lane* lane) {
    if (lane_ == lane) return;
    if (lane_) disconnect(lane_, nullptr, this, nullptr);
    lane_ = lane;
    // What was read or typed for the former lane must not show under the new one, so the status,
    // its failure, the stopped merge's files and the open commit row are dropped before any signal
    // goes out.
    status_.reset();
    statusFailure_.reset();
    mergeConflicts_.clear();
    commitPrompt_ = false;
    loading_ = false;
    // A reply still under way for the former lane now fails the id check in applyStatus(). load()
    // cannot be relied on for this, since it returns before renewing the id when the new lane has
    // no worktree.
    statusRequest_ = QUuid::createUuid();
    if (lane) {
        // The lane may have switched to another thread, so the watch moves first; listeners of
        // `changed` then get resolveEnabled() from the current chat.
        connect(lane, &Lane::changed, this, [this] {
            watchChat();
            emit changed();
        });
        connect(lane, &Lane::worktreePathChanged, this, &WorktreeFinishBarModel::load);
    }
    watchChat();
    emit inputsChanged();
    emit changed();
    load();
}

void WorktreeFinishBarModel::watchChat() {
    std::shared_ptr<ThreadState> state = lane_ ? lane_->thread() : nullptr;
    // Lane::changed can fire with the same thread, and reconnecting is needed only for a different
    // one. Holding the shared_ptr keeps the watched state alive until the next switch.
    if (state == state_) return;
    disconnect(stateWatch_);
    state_ = std::move(state);
    if (state_)
        stateWatch_ = connect(state_.get(), &ThreadState::statusChanged, this, &WorktreeFinishBarModel::changed);
}

void WorktreeFinishBarModel::setReloadTick(int tick) {
    if (reloadTick_ == tick) return;
    // Stored before any signal or read, because refreshAfterChange() compares this field to learn
    // whether the panel has answered its request.
    reloadTick_ = tick;
    emit inputsChanged();
    load();
}

void WorktreeFinishBarModel::setDiscardDelayMs(int delay) {
    if (discardDelayMs_ == delay) return;
    // Applies from the next arming on; a timer already running keeps the delay it was started
    // with.
    discardDelayMs_ = delay;
    emit inputsChanged();
}

void WorktreeFinishBarModel::worktreeMerged(const QString& name, const QVariant& object) {
    if (name != QLatin1String(CommandBus::worktreeMerged) || object.typeId() != QMetaType::QString) return;
    // worktreePath() is optional, and an empty optional equals no string, so a lane without a
    // worktree ignores the post.
    if (lane_ && lane_->worktreePath() == object.toString()) load();
}

bool WorktreeFinishBarModel::shown() const { return lane_ && lane_->worktreePath().has_value(); }

QString WorktreeFinishBarModel::branch() const {
    if (status_) return status_->branch;
    if (lane_ && lane_->branch()) return *lane_->branch();
    return QStringLiteral("worktree");
}

QString WorktreeFinishBarModel::base() const {
    if (status_) return status_->base;
    if (store_ && lane_) return store_->baseLabel(*lane_);
    return QStringLiteral("main");
}

QVariantList WorktreeFinishBarModel::statusSegments() const {
    if (!status_) return {};
    const QString separator = QStringLiteral("·");
    // Each part brings its own leading separator, as the branch stands before them. With 2 ahead,
    // 0 behind and a dirty tree the parts read "· 2 ahead · uncommitted changes"; "behind" is left
    // out at 0, while "0 ahead" stays but is muted.
    QVariantList segments{segment(separator, true),
                          segment(QString::number(status_->ahead) + QStringLiteral(" ahead"), status_->ahead == 0)};
    if (status_->behind > 0)
        segments << segment(separator, true)
                 << segment(QString::number(status_->behind) + QStringLiteral(" behind"), true);
    segments << segment(separator, true)
             << (status_->dirty ? segment(QStringLiteral("uncommitted changes"), false)
                                : segment(QStringLiteral("clean"), true));
    return segments;
}

bool WorktreeFinishBarModel::merged() const { return lane_ && lane_->worktreeMerged(); }

QStringList WorktreeFinishBarModel::conflicts() const {
    if (!mergeConflicts_.isEmpty()) return mergeConflicts_;
    // An absent conflictsWithBase means no dry run result, an empty list means a dry run without
    // conflicts; both give an empty list here, and mergeEntries() tells them apart.
    if (status_ && status_->conflictsWithBase) return *status_->conflictsWithBase;
    return {};
}

QString WorktreeFinishBarModel::conflictTitle() const {
    // Tests the same list that conflicts() prefers, so the title matches the files shown below it.
    return mergeConflicts_.isEmpty() ? QStringLiteral("Would conflict with ") + base()
                                     : QStringLiteral("Merge stopped on conflicts");
}

void WorktreeFinishBarModel::setCommitMessage(const QString& message) {
    if (commitMessage_ == message) return;
    commitMessage_ = message;
    emit changed();
}

bool WorktreeFinishBarModel::commitEnabled() const {
    return !busy_ && !trimmedOfSpacesAndTabs(commitMessage_).isEmpty();
}

// Availability that is not known yet counts as absent, so the bar offers a plain push until the
// client reports gh.
bool WorktreeFinishBarModel::ghPresent() const { return client_ && client_->ghAvailable().value_or(false); }

QList<WorktreeFinishBarModel::MergeEntry> WorktreeFinishBarModel::mergeEntries() const {
    const QString onto = base();
    const auto entry = [](const QString& title, const std::optional<QString>& detail,
                          const std::optional<QString>& symbol, bool disabled, const std::optional<QString>& help) {
        QVariantMap row = MenuRows::entry(title, symbol.value_or(QString()));
        // Besides greying the row, this key is read back by chooseMergeItem() to refuse it, so the
        // key's name must stay the same in both places.
        row.insert(QStringLiteral("disabled"), disabled);
        row.insert(QStringLiteral("statusTone"), QStringLiteral("muted"));
        if (detail) row.insert(QStringLiteral("detail"), *detail);
        if (help) row.insert(QStringLiteral("help"), *help);
        return row;
    };
    // A divider takes up an index like any row, so it needs an action that does nothing.
    const auto divider = [] { return MergeEntry{MenuRows::divider(), MergeAction::none}; };
    const std::optional<QString> commitFirst =
        dirty() ? std::optional<QString>(QStringLiteral("Commit the worktree changes first")) : std::nullopt;
    // Row and action are built together so that a menu index leads to the right action. Rows 0 and
    // 1 are the merges; a dirty tree adds a divider at 2 and the commit row at 3, and a missing
    // conflict check adds two more after those.
    QList<MergeEntry> entries{
        {entry(QStringLiteral("Merge (keep history)"), QStringLiteral("git merge --no-ff, one merge commit on ") + onto,
               QStringLiteral("arrow.triangle.merge"), dirty(), commitFirst),
         MergeAction::merge},
        {entry(QStringLiteral("Squash merge"),
               QStringLiteral("One commit on ") + onto + QStringLiteral(" with the whole diff"),
               QStringLiteral("rectangle.compress.vertical"), dirty(), commitFirst),
         MergeAction::squash},
    };
    if (dirty()) {
        entries << divider()
                << MergeEntry{entry(QStringLiteral("Commit changes first…"),
                                    QStringLiteral("git add -A && git commit in the worktree"),
                                    QStringLiteral("checkmark.circle"), false, std::nullopt),
                              MergeAction::commitFirst};
    }
    // Needs a status that was read but holds no dry run result; before the first read the row
    // would be premature.
    if (status_ && !status_->conflictsWithBase) {
        entries << divider()
                << MergeEntry{entry(QStringLiteral("Conflict check needs git 2.38 or newer"),
                                    QStringLiteral("A merge that conflicts is undone and the files are listed"),
                                    std::nullopt, true, std::nullopt),
                              MergeAction::none};
    }
    return entries;
}

QVariantList WorktreeFinishBarModel::mergeItems() const {
    QVariantList rows;
    for (const MergeEntry& entry : mergeEntries()) rows.append(entry.row);
    return rows;
}

void WorktreeFinishBarModel::chooseMergeItem(int index) {
    // The list is rebuilt, so the index is judged against the present state, not the menu as it
    // was drawn. If the tree became clean and the conflict check has a result, index 3 is out of
    // range and is ignored. The range test must come before entries[index] is read.
    const QList<MergeEntry> entries = mergeEntries();
    if (index < 0 || index >= entries.size() || entries[index].row.value(QStringLiteral("disabled")).toBool()) return;
    switch (entries[index].action) {
        case MergeAction::merge: merge(MergeMode::merge); break;
        case MergeAction::squash: merge(MergeMode::squash); break;
        case MergeAction::commitFirst: openCommitRow(); break;
        case MergeAction::none: break;
    }
}

QString WorktreeFinishBarModel::mergeHeader() const {
    return QStringLiteral("Merge ") + branch() + QStringLiteral(" into ") + base();
}

QString WorktreeFinishBarModel::mergeLabel() const { return QStringLiteral("Merge into ") + base(); }

QString WorktreeFinishBarModel::mergeHelp() const {
    return QStringLiteral("Merge this branch into ") + base() + QStringLiteral(" in the main checkout");
}

QString WorktreeFinishBarModel::pushTitle() const {
    return ghPresent() ? QStringLiteral("Create PR") : QStringLiteral("Push");
}

QString WorktreeFinishBarModel::pushHelp() const {
    return ghPresent() ? QStringLiteral("Push ") + branch() + QStringLiteral(" and open a pull request with gh")
                       : QStringLiteral("Push ") + branch() +
                             QStringLiteral(" to origin and open the compare page (install gh to create the PR here)");
}

QString WorktreeFinishBarModel::discardHelp() const {
    const QString workspace = lane_ ? lane_->workspace().name : QString();
    if (merged())
        return QStringLiteral("Remove the merged worktree and its branch; the chat moves back to ") + workspace;
    return QStringLiteral("Throw the branch away: removes the worktree and ") + branch() +
           QStringLiteral("; the chat moves back to ") + workspace;
}

QString WorktreeFinishBarModel::resolveTitle() const {
    return QStringLiteral("Resolve in ") + (lane_ ? displayName(lane_->engine()) : QString());
}

QString WorktreeFinishBarModel::resolveHelp() const {
    return QStringLiteral("Asks the chat to rebase ") + branch() + QStringLiteral(" onto ") + base() +
           QStringLiteral(" and resolve these files");
}

bool WorktreeFinishBarModel::resolveEnabled() const {
    // Without a thread state there is no chat to ask, so this is false. watchChat() emits
    // `changed` on status changes, which keeps the value current.
    return state_ && state_->status().kind != ThreadState::Status::running;
}

void WorktreeFinishBarModel::load() {
    if (!client_ || !lane_) return;
    const std::optional<QString> path = lane_->worktreePath();
    if (!path) return;
    // The new id makes earlier reads stale. The callback carries a copy of it, so two reads under
    // way can finish in either order and only the later one is applied.
    statusRequest_ = QUuid::createUuid();
    loading_ = true;
    emit changed();
    client_->worktreeStatus(lane_->workspace(), *path,
                            [bar = QPointer<WorktreeFinishBarModel>(this),
                             request = statusRequest_](const CoreResult<WorktreeStatus>& result) {
                                if (bar) bar->applyStatus(request, result);
                            });
}

void WorktreeFinishBarModel::applyStatus(const QUuid& request, const CoreResult<WorktreeStatus>& result) {
    // loading_ is left alone here, because a newer read may still be running and will clear it
    // itself.
    if (request != statusRequest_) {
        emit statusSettled(false);
        return;
    }
    loading_ = false;
    // A failed read keeps the previous status_, so the last known counts stay visible beside the
    // failure text.
    if (!result.value) {
        statusFailure_ = QStringLiteral("Could not read the worktree status: ") + result.error;
    } else {
        status_ = *result.value;
        statusFailure_.reset();
        // setLane() renews the request id, so a reply that passed the check above belongs to the
        // current lane; lane_ can still be null if the lane was destroyed meanwhile.
        if (store_ && lane_) store_->baseBranches.insert(lane_->id(), status_->base);
        // A stopped merge's list stays until a dry run finds no conflict any more.
        if (status_->conflictsWithBase && status_->conflictsWithBase->isEmpty()) mergeConflicts_.clear();
    }
    emit changed();
    emit statusSettled(true);
}

void WorktreeFinishBarModel::setBusy(const std::optional<QString>& busy) {
    busy_ = busy;
    emit changed();
}

void WorktreeFinishBarModel::refreshAfterChange() {
    // If a listener of reloadRequested raises the tick during the emit, setReloadTick() has
    // already called load(), and a second read would only replace it. With tick 4, a panel that
    // sets 5 has started the read; if it is still 4 afterwards, the bar reads here.
    const int tick = reloadTick_;
    emit reloadRequested();
    if (reloadTick_ == tick) load();
}

void WorktreeFinishBarModel::openCommitRow() {
    // Replaces whatever message an earlier opening left behind, since closeCommitRow() only hides
    // the row.
    commitMessage_ = lane_ && lane_->title() != kNewChat ? lane_->title() : QString();
    commitPrompt_ = true;
    emit changed();
}

void WorktreeFinishBarModel::closeCommitRow() {
    if (!commitPrompt_) return;
    commitPrompt_ = false;
    emit changed();
}

void WorktreeFinishBarModel::commitNow() {
    if (busy_ || !client_ || !lane_) return;
    const std::optional<QString> path = lane_->worktreePath();
    if (!path) return;
    // trimmed() also strips line breaks, so a message made only of them passes commitEnabled() but
    // ends at the next check.
    const QString message = commitMessage_.trimmed();
    if (message.isEmpty()) return;
    setBusy(QStringLiteral("Committing…"));
    client_->commitWorktree(*path, message,
                            [bar = QPointer<WorktreeFinishBarModel>(this)](std::optional<QString> commit) {
                                if (!bar) return;
                                // A failed commit keeps the row open with the text as typed; the client shows why.
                                if (commit) bar->commitPrompt_ = false;
                                // This emits `changed`, which also publishes the commitPrompt_
                                // value written just before. The refresh below follows a failed
                                // commit as well.
                                bar->setBusy(std::nullopt);
                                bar->refreshAfterChange();
                            });
}

void WorktreeFinishBarModel::merge(MergeMode mode) {
    if (busy_ || !lane_) return;
    setBusy(mode == MergeMode::squash ? QStringLiteral("Squash merging…") : QStringLiteral("Merging…"));
    const auto finished = [bar = QPointer<WorktreeFinishBarModel>(this)](std::optional<MergeResult> result) {
        if (!bar) return;
        // Set before busy_ is cleared, so one `changed` shows the conflict block with its final
        // list. No result counts as no conflicts and clears files from an earlier merge.
        bar->mergeConflicts_ = result ? result->conflicts : QStringList();
        bar->setBusy(std::nullopt);
        bar->refreshAfterChange();
    };
    // Without a store the callback runs at once; otherwise busy_ would stay set and block the
    // later actions.
    if (store_)
        store_->mergeWorktree(*lane_, mode, std::nullopt, finished);
    else
        finished(std::nullopt);
}

void WorktreeFinishBarModel::createPR() {
    if (busy_ || !lane_) return;
    setBusy(ghPresent() ? QStringLiteral("Creating PR…") : QStringLiteral("Pushing…"));
    // The passed string is not used. Only the status is read again afterwards, without asking the
    // panel to reload its list.
    const auto finished = [bar = QPointer<WorktreeFinishBarModel>(this)](const std::optional<QString>&) {
        if (!bar) return;
        bar->setBusy(std::nullopt);
        bar->load();
    };
    if (store_)
        store_->createPR(*lane_, finished);
    else
        finished(std::nullopt);
}

void WorktreeFinishBarModel::armDiscard() {
    if (busy_) return;
    confirmingDiscard_ = true;
    // With a delay of 4000 ms, arming at 0 and again at 3000 starts two timers. The one ending at
    // 4000 finds another token and leaves the control armed; the one ending at 7000 disarms it.
    const QUuid token = QUuid::createUuid();
    confirmToken_ = token;
    emit changed();
    // Arming again replaces the token, so only the latest arming's timer disarms.
    QTimer::singleShot(discardDelayMs_, this, [this, token] {
        const bool current = confirmToken_ == token;
        if (current && confirmingDiscard_) {
            confirmingDiscard_ = false;
            emit changed();
        }
        // disarmDiscard() keeps the token, so this can report true even though the control was
        // disarmed before the timer ran out.
        emit discardTimerFired(current);
    });
}

void WorktreeFinishBarModel::disarmDiscard() {
    if (!confirmingDiscard_) return;
    confirmingDiscard_ = false;
    emit changed();
}

void WorktreeFinishBarModel::discardNow() {
    if (busy_ || !lane_) return;
    // Cleared without its own signal, since setBusy() emits `changed` next. The timer still
    // pending then finds nothing to disarm.
    confirmingDiscard_ = false;
    setBusy(QStringLiteral("Discarding…"));
    const auto finished = [bar = QPointer<WorktreeFinishBarModel>(this)](bool) {
        if (!bar) return;
        bar->setBusy(std::nullopt);
        // Asks for a reload whatever the outcome was, and unlike refreshAfterChange() starts no
        // read of its own when the tick stays the same.
        emit bar->reloadRequested();
    };
    if (store_)
        store_->discardWorktree(*lane_, finished);
    else
        finished(false);
}

void WorktreeFinishBarModel::sendResolvePrompt() {
    if (!store_ || !lane_) return;
    // Hands over the same branch, base and files that the bar displays. busy_ is not set, as no
    // reply is awaited.
    store_->handBackConflicts(*lane_, branch(), base(), conflicts());
}
