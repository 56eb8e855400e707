// Turning requests into running work: the blocks of a finished turn, the delegate tool's
// proposals and the user's Start, the common starter that makes the worker's worktree and
// chat, and the answers to status blocks.
#include <QDateTime>
#include <algorithm>

#include "chatstate/DelegationBlock.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationTexts.h"
#include "design/ToastCenter.h"
#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "sessionrecords/LayoutRecord.h"

namespace {

// A lane without a thread counts as not having full access, so both callers then take the path
// that leaves the request waiting for the user's Start.
bool runsInFullAccess(const Lane& lane) { return lane.thread() && lane.thread()->mode() == ApprovalMode::fullAccess; }

const QString couldNotStart = QStringLiteral("Delegation could not start");

}  // namespace

// Starts a request found in a chat item, for a finished turn or a card. The checks run in a fixed
// order: a start already in flight is ignored, a delegation already known for this item is reused,
// an invalid request leaves its error under the item's key, and what remains goes to the common
// starter.
void DelegationStore::start(const Delegation::Request& request, Lane& lane, const QString& itemId) {
    const QString key = requestKey(lane.id(), itemId);
    if (startingRequests_.contains(key)) return;
    if (const auto existing = delegation(lane.id(), itemId, request.title)) {
        // The card of a proposal starts the proposal; a block that started already does nothing.
        if (existing->status.kind == Delegation::Status::briefing && existing->pendingRequest &&
            existing->sourceItemId == itemId)
            startProposal(*existing);
        return;
    }
    // The error is stored under the item's key instead of being shown as a notice, so it stays
    // tied to this request until a later attempt passes the check.
    if (const auto error = requestError(request, lane)) {
        requestErrors_.insert(key, *error);
        emit requestsChanged();
        return;
    }
    // An earlier error for the same item is cleared once the request is valid. The signal goes out
    // only if there was an error to remove.
    if (requestErrors_.remove(key)) emit requestsChanged();
    // The fields are filled by position, so a new or moved field must be changed here and in
    // startProposal. The last one, the proposal id, is empty: this start has no proposal to
    // replace, which keeps the duplicate check of the common starter active.
    StartRequest start{lane.workspace(),
                       request.title,
                       request.goal,
                       request.ownedPaths,
                       request.rules,
                       request.verify,
                       engineFromBinaryName(request.worker),
                       std::nullopt,
                       std::nullopt,
                       request.reviewer == QLatin1String("self") ? lane.engine()
                                                                 : engineFromBinaryName(request.reviewer),
                       request.maxRounds,
                       lane.id(),
                       itemId,
                       std::nullopt,
                       std::nullopt};
    // The local variable hides the method of the same name, so the call needs this->. A successful
    // start needs nothing more here, because finishStart has already stored the record and
    // announced it.
    this->start(start, [this, key](std::optional<Delegation> started) {
        if (started) return;
        requestErrors_.insert(key, QStringLiteral("Delegation could not start. Check the error notification, edit the "
                                                  "brief, or retry."));
        emit requestsChanged();
    });
}

// The common starter behind blocks, proposals and direct starts. The completion receives the new
// record, an existing one for a duplicate, or nullopt on failure. It can run before this call
// returns, since the early checks answer at once, and it does not run at all if the store is gone
// when the worktree callback arrives.
void DelegationStore::start(const StartRequest& request, std::function<void(std::optional<Delegation>)> completion) {
    if (!store_ || !request.workspace.gitRoot) {
        notice(QStringLiteral("Delegation needs a git repository"), request.workspace.name,
               ToastCenter::Toast::Kind::error, std::nullopt);
        completion(std::nullopt);
        return;
    }
    // The key stays empty when the start has no source lane and item. Such a start is neither
    // tracked as in flight nor checked for duplicates.
    QString key;
    if (request.sourceLaneId && request.sourceItemId) {
        key = requestKey(*request.sourceLaneId, *request.sourceItemId);
        if (startingRequests_.contains(key)) {
            completion(std::nullopt);
            return;
        }
        // A start from a proposal skips this check, because the lookup would find the proposal
        // itself and the worker would never be created. The title the request had in the chat is
        // preferred, so a retitled start still matches its source.
        if (!request.proposalId)
            if (const auto existing = delegation(*request.sourceLaneId, *request.sourceItemId,
                                                 request.sourceRequestTitle.value_or(request.title))) {
                // The sheet closes on it; the user learns why nothing new started.
                notice(QStringLiteral("Already delegated"), existing->title, ToastCenter::Toast::Kind::info,
                       std::nullopt);
                completion(existing);
                return;
            }
        // The key goes in before the worktree is requested and comes out after the completion has
        // run. Until then a second start for the same item is turned away above.
        startingRequests_.insert(key);
        emit requestsChanged();
    }
    // Captures copies, not references, because it may run from the worktree callback after this
    // function has returned. The error notice comes first, then the completion, then the release
    // of the key.
    const auto unstarted = [this, key, worker = request.worker, completion] {
        notice(couldNotStart,
               QStringLiteral("The worktree or the ") + displayName(worker) +
                   QStringLiteral(" chat could not be created."),
               ToastCenter::Toast::Kind::error, std::nullopt);
        completion(std::nullopt);
        if (!key.isEmpty() && startingRequests_.remove(key)) emit requestsChanged();
    };
    // This check follows the insertion of the key, so the failure must go through unstarted. A
    // plain return would leave the item marked as starting.
    if (!store_->client()) {
        unstarted();
        return;
    }
    const QString title = request.title.trimmed();
    const QString name = LaneStore::worktreeName(title, request.worker, {}, request.workspace);
    store_->newWorktreeChat(request.workspace, request.worker, name, ApprovalMode::fullAccess, request.model,
                            request.effort, !request.sourceLaneId,
                            [self = QPointer<DelegationStore>(this), request, key, completion, unstarted](Lane* lane) {
                                // This test must stay ahead of the other uses, since unstarted
                                // holds a plain pointer to the store. When the store is gone,
                                // neither the completion nor a notice is run.
                                if (!self) return;
                                // finishStart dereferences the worktree path, the branch and the
                                // thread without checking them, so a lane that lacks one of them
                                // counts as a failed start.
                                if (!lane || !lane->worktreePath() || !lane->branch() || !lane->thread()) {
                                    unstarted();
                                    return;
                                }
                                self->finishStart(request, lane, key, completion);
                            });
}

// Second half of a start, run once the worktree chat exists. It builds the record, puts it in
// place of the proposal if there was one, and only then sends the brief as the worker's first
// turn. The caller must have checked the git root and the lane's path, branch and thread.
void DelegationStore::finishStart(const StartRequest& request, Lane* lane, const QString& key,
                                  const std::function<void(std::optional<Delegation>)>& completion) {
    const QString title = request.title.trimmed();
    const QString gitRoot = *request.workspace.gitRoot;
    // Blank rules are replaced by the default ones, which include the rules quoted from the
    // repository. Rules that the request does give are used alone, without those quotes.
    const QString rules = request.rules.trimmed().isEmpty() ? DelegationTexts::defaultRules(gitRoot) : request.rules;
    Delegation record;
    // A started proposal keeps its id, so whoever holds that id, such as the tool's caller or the
    // completion in startProposal, finds the running record under it.
    record.id = request.proposalId.value_or(newUuidText());
    record.workspacePath = request.workspace.path;
    record.title = title;
    record.brief = DelegationTexts::brief(*lane->worktreePath(), *lane->branch(), gitRoot, request.goal, rules,
                                          request.ownedPaths, request.verify, request.worker);
    record.workerEngine = binaryName(request.worker);
    record.workerModel = request.model;
    record.workerEffort = request.effort;
    record.reviewerEngine = binaryName(request.reviewer);
    // The rounds are held between 1 and 4: a request for 0 gives 1, and a request for 9 gives 4.
    record.maxRounds = std::clamp<std::int64_t>(request.maxRounds, 1, 4);
    record.ownedPaths = request.ownedPaths;
    record.verify = request.verify;
    record.workerLaneId = lane->id();
    // The original request must be copied before the proposal is removed from the list further
    // down. After that the id no longer leads to it.
    if (request.proposalId)
        if (const auto proposal = delegation(*request.proposalId)) record.sourceRequest = proposal->sourceRequest;
    record.sourceLaneId = request.sourceLaneId;
    record.sourceItemId = request.sourceItemId;
    // Keeps the title as the chat item wrote it, so a later lookup for that item still finds the
    // record when the start used another title.
    if (request.sourceLaneId) record.sourceRequestTitle = request.sourceRequestTitle.value_or(title).trimmed();
    record.round = 1;
    record.status = {Delegation::Status::working};
    record.createdAt = QDateTime::currentDateTimeUtc();

    lane->delegationId = record.id;
    store_->rename(*lane, QStringLiteral("Delegation: ") + title);
    // The new record has the same id as the proposal, so the old entry must go first or the list
    // would hold two delegations with one id.
    if (request.proposalId)
        delegations_.removeIf([&](const Delegation& delegation) { return delegation.id == *request.proposalId; });
    delegations_.prepend(record);
    emit delegationsChanged();
    save();
    const std::shared_ptr<ThreadState> state = lane->thread();
    // The record is in the list and saved before the brief goes out, so the worker's turn does not
    // begin without a delegation behind it.
    state->setDraft(record.renderedBrief());
    state->send();
    store_->scheduleSave();
    notice(QStringLiteral("Delegated to ") + displayName(request.worker),
           title + QStringLiteral(" \u00b7 review by ") + displayName(request.reviewer) + QStringLiteral(" \u00b7 ") +
               *lane->branch(),
           ToastCenter::Toast::Kind::info, lane->id());
    completion(record);
    // The key is released last, after the completion, so the item counts as starting until the new
    // record is fully in place.
    if (!key.isEmpty() && startingRequests_.remove(key)) emit requestsChanged();
}

// A tool call has no chat item of its own, so it gets a generated item id. Since that id is new
// each time, repeated calls are caught by the title check in recordProposal and not by the item
// key.
Delegation DelegationStore::createProposal(const Delegation::Request& request, Lane& lane) {
    return recordProposal(request, lane, QStringLiteral("mcp-delegation-") + newUuidText());
}

// Stores a request that waits for Start. Both refusals are thrown before anything changes, so a
// caller that catches DelegationRefusal has no half-made proposal to undo.
Delegation DelegationStore::recordProposal(const Delegation::Request& request, Lane& lane, const QString& itemId) {
    if (const auto error = requestError(request, lane)) throw DelegationRefusal(error->toStdString());
    // A title may be used once per source chat, counting started delegations as well as proposals.
    // Another chat may use the same title. The comparison is exact, so a difference in case makes
    // a new title.
    for (const Delegation& delegation : delegations_)
        if (delegation.sourceLaneId == lane.id() &&
            delegation.sourceRequestTitle.value_or(delegation.title) == request.title)
            throw DelegationRefusal("That title already exists in this chat; use delegation_status or a unique title.");
    Delegation proposal;
    proposal.id = newUuidText();
    proposal.workspacePath = lane.workspace().path;
    proposal.title = request.title;
    // Two sections hold placeholder text because the real ones name the worktree and branch, which
    // do not exist yet. finishStart builds a complete brief and does not reuse this one.
    proposal.brief = {QStringLiteral("Worktree will be created when started."), request.goal, request.rules,
                      request.verify.join(QLatin1Char('\n')), QStringLiteral("Awaiting confirmation.")};
    proposal.workerEngine = request.worker;
    // The reviewer "self" is resolved to the chat's engine now, and startProposal later reads the
    // stored name, so the choice is fixed when the proposal is made.
    proposal.reviewerEngine = request.reviewer == QLatin1String("self") ? binaryName(lane.engine()) : request.reviewer;
    proposal.maxRounds = request.maxRounds;
    proposal.ownedPaths = request.ownedPaths;
    proposal.verify = request.verify;
    proposal.sourceRequest = request;
    // The pending request is what makes a record startable: startProposal returns without it, and
    // the record built by finishStart does not set it. sourceRequest is carried over to that
    // record.
    proposal.pendingRequest = request;
    proposal.sourceLaneId = lane.id();
    proposal.sourceItemId = itemId;
    proposal.sourceRequestTitle = request.title;
    proposal.status = {Delegation::Status::briefing};
    proposal.createdAt = QDateTime::currentDateTimeUtc();
    delegations_.prepend(proposal);
    emit delegationsChanged();
    save();
    if (const std::shared_ptr<ThreadState> state = lane.thread()) restoreCards(*state, lane.id());
    return proposal;
}

// Entry for the delegate tool. It records a proposal in either case and then starts or announces
// it; a refusal from createProposal passes through to the caller.
Delegation DelegationStore::delegateFromTool(const Delegation::Request& request, Lane& lane) {
    const Delegation proposal = createProposal(request, lane);
    // Only a chat that may already do anything without asking may start a worker that runs in
    // full access without the user.
    if (request.start && runsInFullAccess(lane))
        startProposal(proposal);
    else
        announceProposal(proposal);
    // The start may already have replaced or failed the proposal, so the current record is looked
    // up again by id. The local copy is the fallback when the id is no longer in the list.
    return delegation(proposal.id).value_or(proposal);
}

// Lists the verification commands in the notice, so the user can read what will be run before
// pressing Start.
void DelegationStore::announceProposal(const Delegation& proposal) {
    notice(QStringLiteral("Delegation proposed \u00b7 ") + proposal.title,
           proposal.verify.isEmpty()
               ? QStringLiteral("Start it to run it. No verification commands.")
               : QStringLiteral("Start it to run it. Verification: ") + proposal.verify.join(QStringLiteral("; ")),
           ToastCenter::Toast::Kind::info, proposal.sourceLaneId);
}

// Turns a waiting proposal into a running worker. It does nothing when the record has no pending
// request, its source chat is gone, or it is already busy.
void DelegationStore::startProposal(const Delegation& proposal) {
    Lane* source = lane(proposal.sourceLaneId);
    if (!proposal.pendingRequest || !source || busy_.contains(proposal.id)) return;
    const Delegation::Request& request = *proposal.pendingRequest;
    // The request passed this check when it was recorded, but time may have passed since, so it is
    // checked again against the chat as it is now. On an error the proposal stays unchanged.
    if (const auto error = requestError(request, *source)) {
        notice(couldNotStart, *error, ToastCenter::Toast::Kind::error, std::nullopt);
        return;
    }
    setBusy(proposal.id, QStringLiteral("Starting\u2026"));
    StartRequest start{source->workspace(),
                       proposal.title,
                       request.goal,
                       request.ownedPaths,
                       request.rules,
                       request.verify,
                       engineFromBinaryName(proposal.workerEngine),
                       std::nullopt,
                       std::nullopt,
                       engineFromBinaryName(proposal.reviewerEngine),
                       proposal.maxRounds,
                       source->id(),
                       proposal.sourceItemId,
                       std::nullopt,
                       proposal.id};
    // Only the id is captured, because a successful start replaces the proposal. The busy mark is
    // cleared on success and on failure. After a failure the record keeps its pending request,
    // which startProposal needs for another attempt.
    this->start(start, [this, id = proposal.id](std::optional<Delegation> started) {
        setBusy(id, std::nullopt);
        if (started) return;
        if (Delegation* record = find(id)) {
            record->status = Delegation::Status::failedFor(QStringLiteral("Could not create the worker; retry Start."));
            emit delegationsChanged();
            save();
        }
    });
}

// Acts on the blocks of the latest turn, taking only assistant items after the last user item. It
// can be called repeatedly for the same turn, since handledItems_ lets each item through once.
void DelegationStore::handleRequests(Lane& lane) {
    const std::shared_ptr<ThreadState> state = lane.thread();
    if (!state) return;
    // The loop walks this copy, so the notes appended to the thread below do not change the list
    // while it is being read.
    const QList<ThreadState::Item> items = state->items();
    // With the items user, assistant, user, assistant, the last user index is 2 and only index 3
    // is examined. Without a user item nothing is handled.
    qsizetype lastUser = -1;
    for (qsizetype index = 0; index < items.size(); ++index)
        if (items[index].kind == ThreadState::Item::user) lastUser = index;
    if (lastUser < 0) return;
    for (qsizetype index = lastUser + 1; index < items.size(); ++index) {
        const ThreadState::Item& item = items[index];
        if (item.kind != ThreadState::Item::assistant) continue;
        const std::optional<DelegationBlock::ProtocolBlock> block = DelegationBlock::protocolBlock(item.text);
        if (!block) continue;
        const QString key = requestKey(lane.id(), item.id);
        if (handledItems_.contains(key)) continue;
        // Marked before the outcome is known, so an item whose request is invalid, refused or not
        // meant to start is not tried again on the next call.
        handledItems_.insert(key);
        if (block->kind == QLatin1String("qv-delegation-status")) {
            const std::optional<QString> title = DelegationBlock::statusTitle(item.text);
            const QString answer =
                title ? statusText(*title, lane) : QStringLiteral("Invalid status request: provide a nonempty title.");
            // The note's id is derived from the item that asked, which ties each answer to its
            // question.
            state->appendItem(ThreadState::Item::make(ThreadState::Item::note,
                                                      QStringLiteral("delegation-status-") + item.id,
                                                      QStringLiteral("[Ormiva] Delegation status: ") + answer));
            continue;
        }
        const std::optional<Delegation::Request> request = Delegation::Request::parse(item.text);
        // A block that does not ask to start is left alone here; no proposal is recorded for it.
        if (!request || !request->start) continue;
        if (runsInFullAccess(lane)) {
            start(*request, lane, item.id);
            continue;
        }
        // An engine that must ask before it acts does not start a worker that will not ask:
        // the request waits as a proposal for the user's Start.
        if (delegation(lane.id(), item.id, request->title)) continue;
        try {
            announceProposal(recordProposal(*request, lane, item.id));
        } catch (const DelegationRefusal& refusal) {
            // The refusal is stored under the same key that start uses, so a later valid start of
            // this item clears it.
            requestErrors_.insert(key, QString::fromStdString(refusal.what()));
            emit requestsChanged();
        }
    }
}

// Finds a delegation of the same workspace by title, by the title in its source request, or by id,
// and answers with one line of text. No match and several matches give an explanation instead of a
// guess.
QString DelegationStore::statusText(const QString& title, const Lane& source) const {
    const QString key = title.trimmed();
    QList<Delegation> candidates;
    for (const Delegation& delegation : delegations_)
        if (delegation.workspacePath == source.workspace().path &&
            (delegation.title == key || delegation.sourceRequestTitle == key || delegation.id == key))
            candidates.append(delegation);
    QList<Delegation> own;
    for (const Delegation& delegation : candidates)
        if (delegation.sourceLaneId == source.id()) own.append(delegation);
    // Matches from the asking chat win over others. If chats A and B each have one "Fix parser", A
    // gets the status of its own, while a third chat is told to use the delegation ID.
    if (!own.isEmpty()) candidates = own;
    if (candidates.size() == 1) return DelegationTexts::statusLine(candidates.first());
    if (candidates.isEmpty()) return QStringLiteral("No delegation found for \u201c") + key + QStringLiteral("\u201d.");
    return QStringLiteral("More than one delegation is named \u201c") + key +
           QStringLiteral("\u201d; use its delegation ID.");
}
