// Finishing a worktree lane: a new chat in a new worktree, merging its branch (with history
// or squashed), pushing it with a pull request, discarding it with every lane that works in
// it, and handing merge conflicts back to the chat. The git work runs in the core, off the
// main thread; the lanes change only here, on the main thread.
#include <QDesktopServices>
#include <QFileInfo>
#include <algorithm>

#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "engines/ApprovalModeKey.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/PaneModels.h"
#include "sessionrecords/FleetSessions.h"
#include "sessionrecords/LayoutRecord.h"

using Kind = ToastCenter::Toast::Kind;

// Runs the steps that start and finish a lane's work in a git worktree: open a chat there, merge,
// push, discard, and send conflicts back as a prompt. Each git call answers later through a
// callback, which holds the store weakly and finds lanes again by id, because either may have gone
// by then. What ties a lane to its worktree is its stored path: merging, pushing and discarding
// give up without one. A discard first stops the chats in the folder, then finishDiscard moves the
// lanes to the workspace or, on failure, restarts the chats.
void LaneStore::newWorktreeChat(const WorkspaceInfo& workspace, const Engine& engine, const QString& name,
                                ApprovalMode mode, const std::optional<QString>& model,
                                const std::optional<QString>& effort, bool focusIt,
                                std::function<void(Lane*)> completion) {
    if (!client_) {
        if (completion) completion(nullptr);
        return;
    }
    // worktreeName picks a name whose folder and branch are both free: if "fix login" already has
    // the folder fix-login, the result is "fix login 2" with the folder fix-login-2.
    createOwnWorktree(workspace, worktreeName(name, engine, QString(), workspace),
                      [store = QPointer<LaneStore>(this), workspace, engine, mode, model, effort, focusIt,
                       completion](std::optional<WorktreeInfo> info, bool newBranch) {
                          // Null covers three cases: the store has gone, the worktree could not be
                          // made, or it was made and the chat in it was not.
                          Lane* lane = store && info ? store->newBlankChat(workspace, engine, mode, info->path, model,
                                                                           effort, focusIt)
                                                     : nullptr;
                          if (!lane) {
                              // Only the third case leaves a folder behind. newBranch goes along
                              // because it tells whether the branch was absent just before the
                              // worktree was made.
                              if (store && info) store->discardUnusedWorktree(workspace, info->path, newBranch);
                              if (completion) completion(nullptr);
                              return;
                          }
                          // The chat already has the folder as its working directory; these two
                          // fields are what make it a worktree lane for mergeWorktree, createPR
                          // and discardWorktree.
                          lane->setBranch(info->branch);
                          lane->setWorktreePath(info->path);
                          if (focusIt) store->focus(*lane, FocusSource::pointer);
                          store->announce();
                          store->scheduleSave();
                          if (completion) completion(lane);
                      });
}

// The completion gets nullopt when there is no client, no worktree, no store any more or no
// result. A merge stopped by conflicts is still a result: it arrives without a commit and with the
// conflicting paths.
void LaneStore::mergeWorktree(Lane& lane, MergeMode mode, const std::optional<QString>& message,
                              std::function<void(std::optional<MergeResult>)> completion) {
    const std::optional<QString> path = lane.worktreePath();
    if (!client_ || !path) {
        if (completion) completion(std::nullopt);
        return;
    }
    client_->mergeWorktree(
        lane.workspace(), *path, mode, message,
        [store = QPointer<LaneStore>(this), laneId = lane.id(), completion](std::optional<MergeResult> result) {
            if (!store || !result) {
                if (completion) completion(std::nullopt);
                return;
            }
            Lane* merged = store->lane(laneId);
            // When the lane was closed during the merge, neither branch below runs: there is no
            // toast and nothing to mark, but the completion still gets the result.
            if (result->commit && merged) {
                merged->setWorktreeMerged(true);
                // This is a copy of the session, so the changed seats take effect only through the
                // save below.
                if (std::optional<FleetSession> fleet = FleetSessions::shared().session(laneId)) {
                    for (FleetSession::Seat& seat : fleet->seats)
                        if (seat.laneId == laneId) seat.merged = true;
                    // A failed save costs only the fleet record. The merge itself stands, so the
                    // lane stays marked as merged and the success toast still follows.
                    try {
                        FleetSessions::shared().save(*fleet);
                    } catch (const FleetSessionsError& error) {
                        postToast(QStringLiteral("Fleet result could not be saved"),
                                  QStringLiteral("The branch was merged: ") + QString::fromUtf8(error.what()),
                                  Kind::error, std::nullopt);
                    }
                }
                postToast(QStringLiteral("Merged ") + branchLabel(*merged) + QStringLiteral(" into ") +
                              store->baseLabel(*merged),
                          merged->title(), Kind::done, laneId);
                store->announce();
                store->scheduleSave();
            } else if (!result->commit && !result->conflicts.isEmpty()) {
                // One path reads "1 conflict", three read "3 conflicts". A result with neither
                // commit nor conflicts shows no toast and is left to the completion.
                const qsizetype count = result->conflicts.size();
                postToast(QStringLiteral("Merge stopped on %1 conflict%2")
                              .arg(count)
                              .arg(count == 1 ? QString() : QStringLiteral("s")),
                          QStringLiteral("The main checkout was left as it was. Resolve in the chat, "
                                         "then merge again."),
                          Kind::error, laneId);
            }
            if (completion) completion(result);
        });
}

// Trims the text first, since command output often ends in a line break. Strict parsing, a
// required host and the two web schemes then turn away plain messages, paths and schemes such as
// ssh or file.
std::optional<QUrl> LaneStore::browsableAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return std::nullopt;
    return url;
}

void LaneStore::createPR(Lane& lane, std::function<void(std::optional<QString>)> completion) {
    const std::optional<QString> path = lane.worktreePath();
    if (!client_ || !path) {
        if (completion) completion(std::nullopt);
        return;
    }
    // An unknown answer counts as no. The value only chooses the wording of the toast; the same
    // call is made either way.
    const bool gh = client_->ghAvailable().value_or(false);
    // The placeholder title says nothing about the work, so an empty title is sent in its place.
    const QString title = lane.title() == QLatin1String("New chat") ? QString() : lane.title();
    // Composed now, while the lane is certain to exist; the callback keeps only its id. The branch
    // label belongs to the "Pushed" wording alone.
    const QString toastTitle =
        gh ? QStringLiteral("Pull request created") : QStringLiteral("Pushed ") + branchLabel(lane);
    client_->pushAndPR(
        lane.workspace(), *path, title, QString(),
        [store = QPointer<LaneStore>(this), laneId = lane.id(), toastTitle, completion](std::optional<QString> answer) {
            if (!store || !answer) {
                if (completion) completion(std::nullopt);
                return;
            }
            // The answer is shown as it came, even when it is not an address that can be opened.
            postToast(toastTitle, *answer, Kind::done, laneId);
            // Only a web address opens: the answer comes from the remote's
            // configuration, which may name any scheme.
            if (const std::optional<QUrl> url = browsableAddress(*answer)) {
                // A handler set on the store takes the place of the desktop's browser.
                if (store->openURL)
                    store->openURL(*url);
                else
                    QDesktopServices::openUrl(*url);
            }
            if (completion) completion(answer);
        });
}

// Gives the reason to show the user, or nullopt when the folder is free. Chats are checked before
// terminals, so a busy chat's reason wins when both apply.
std::optional<QString> LaneStore::worktreeInUse(const QList<Lane*>& users) {
    for (const Lane* user : users)
        if (const std::shared_ptr<ThreadState> state = user->thread())
            if (state->status().kind == ThreadState::Status::running ||
                state->status().kind == ThreadState::Status::starting)
                return QStringLiteral("Wait for its chats to finish before discarding it");
    // A terminal counts as running when it has a session, no exit code and was not stopped. Unlike
    // an idle chat, which discardWorktree stops itself, it is left for the user to end.
    for (const Lane* user : users)
        if (const std::shared_ptr<TerminalPaneModel> terminal = user->terminal();
            terminal && terminal->session() && !terminal->exitCode() && !terminal->stopped())
            return QStringLiteral("The terminal \u201c") + user->title() +
                   QStringLiteral("\u201d still runs there; stop it before discarding the worktree");
    return std::nullopt;
}

// Works in two halves: here the users of the folder are found, checked and stopped, and
// finishDiscard settles them once the core has answered. The completion gets true only if the
// folder was removed and the store still exists.
void LaneStore::discardWorktree(Lane& lane, std::function<void(bool)> completion) {
    // Captures by reference, so it serves only the early returns; the callback below carries its
    // own copy of the completion.
    const auto answer = [&](bool removed) {
        if (completion) completion(removed);
    };
    const std::optional<QString> path = lane.worktreePath();
    if (!client_ || !path || lane.kind() != Lane::Kind::thread) return answer(false);
    // Every lane in the worktree, whatever its kind (a shell opened there too), loses its
    // folder with it.
    QList<Lane*> users;
    // The slash keeps siblings apart: for the worktree /r/fix, a lane in /r/fix/src matches and
    // one in /r/fix-2 does not.
    for (Lane* other : allLanes())
        if (other->worktreePath() == path || other->cwd() == *path || other->cwd().startsWith(*path + QLatin1Char('/')))
            users.append(other);
    // Checked before any chat is stopped, so a refusal changes nothing.
    if (const std::optional<QString> reason = worktreeInUse(users)) {
        postToast(QStringLiteral("Worktree is still in use"), *reason, Kind::error, std::nullopt);
        return answer(false);
    }
    // Remembers what has been stopped so far, so that a later failure can be rolled back.
    QList<Lane*> stopped;
    for (Lane* user : users) {
        const std::shared_ptr<ThreadState> state = user->thread();
        if (!state) continue;
        if (!client_->stopThread(state)) {
            // The chat that refused to stop is not in the list yet, so only those stopped before
            // it are started again.
            for (Lane* chat : stopped) restartThread(*chat, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            postToast(QStringLiteral("Worktree could not be discarded"),
                      QStringLiteral("Could not stop a chat using it; no files were removed"), Kind::error,
                      std::nullopt);
            return answer(false);
        }
        stopped.append(user);
    }
    QStringList userIds;
    // Ids rather than pointers, as lanes may close while the core removes the folder.
    for (const Lane* user : users) userIds.append(user->id());
    // The label is taken now because finishDiscard clears the branch and path it is made from;
    // afterwards branchLabel could only say "worktree".
    client_->discardWorktree(lane.workspace(), *path,
                             [store = QPointer<LaneStore>(this), laneId = lane.id(), userIds, label = branchLabel(lane),
                              completion](bool removed) {
                                 // Runs before the completion, so the caller finds the lanes
                                 // already settled.
                                 if (store) store->finishDiscard(laneId, userIds, label, removed);
                                 if (completion) completion(store && removed);
                             });
}

// The lane's folder must be set before the call: success means a running process whose configured
// folder equals the lane's. The thread is read after the restart, so the check is made on
// whichever one the lane then holds.
bool LaneStore::restartedInPlace(Lane& lane, ApprovalMode mode) {
    restartThread(lane, std::nullopt, std::nullopt, std::nullopt, mode);
    const std::shared_ptr<ThreadState> state = lane.thread();
    return state && state->config().cwd == lane.cwd() && state->process().kind == ThreadState::ProcessState::running;
}

void LaneStore::finishDiscard(const QString& laneId, const QStringList& userIds, const QString& label, bool removed) {
    QList<Lane*> users;
    for (const QString& id : userIds)
        if (Lane* user = lane(id)) users.append(user);
    // The lanes keep their branch and worktree path here, so the discard can be tried again.
    if (!removed) {
        // A chat whose folder is gone would fail to start there, and its error would hide why
        // the discard failed: it stays stopped.
        for (Lane* user : users)
            if (user->thread() && QFileInfo(user->cwd()).isDir())
                restartThread(*user, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    for (Lane* user : users) {
        const WorkspaceInfo workspace = user->workspace();
        // Must come before the restart below, which is judged against this folder.
        user->setCwd(workspace.path);
        user->setBranch(std::nullopt);
        user->setWorktreePath(std::nullopt);
        user->setWorktreeMerged(false);
        if (const std::shared_ptr<ThreadState> state = user->thread()) {
            // Access given for a worktree of its own is not carried into the user's checkout:
            // the chat comes back at most at the default mode.
            const ApprovalMode was = state->mode();
            // The smaller value is the one with less access, so this relies on the order of
            // ApprovalMode. A chat above the default drops to it; one already below keeps its own
            // mode.
            const ApprovalMode mode = std::min(was, approvalModeFromStorageKey(AppSettings::defaultModeValue()));
            // Lowered before the restart is tried: when it fails, whatever starts the chat later
            // (the banner's Restart, the next message) and the saved layout take this mode.
            state->setMode(mode);
            // The note goes to the thread the lane holds after the restart, not to the state read
            // before it.
            if (restartedInPlace(*user, mode))
                user->thread()->appendItem(ThreadState::Item::make(
                    ThreadState::Item::note, QStringLiteral("worktree-discarded-") + newUuidText(),
                    QStringLiteral("The worktree was discarded; this chat now works in ") + workspace.path +
                        (mode == was ? QStringLiteral(".")
                                     : QStringLiteral(" with ") + approvalModeTitle(mode) +
                                           QStringLiteral(" permissions, no longer ") + approvalModeTitle(was) +
                                           QLatin1Char('.'))));
            else
                postToast(QStringLiteral("Chat could not restart"),
                          QStringLiteral("The worktree was discarded; reopen ") + user->title() +
                              QStringLiteral(" in the workspace"),
                          Kind::error, std::nullopt);
        } else if (const std::shared_ptr<TerminalPaneModel> terminal = user->terminal()) {
            // A terminal that no longer runs opens afresh in the workspace folder.
            terminal->kill();
            // Takes the engine from the old model, which the local pointer keeps alive while the
            // lane's own is replaced.
            user->setKindModel(
                std::make_shared<TerminalPaneModel>(workspace, terminal->engine, workspace.path, QStringList()));
        } else if (user->kind() == Lane::Kind::files) {
            user->setKindModel(std::make_shared<FilesPaneModel>(workspace.path));
        }
    }
    // If the lane that asked was closed meanwhile, the toast is skipped, but the signal and the
    // save below still happen.
    if (Lane* discarded = lane(laneId))
        postToast(QStringLiteral("Discarded ") + label, QStringLiteral("Back in ") + discarded->workspace().name,
                  Kind::info, laneId);
    // Sent once the remaining lanes have left the worktree. The list is the one gathered at the
    // start, so it may name lanes closed since.
    emit worktreeDiscarded(userIds);
    announce();
    scheduleSave();
}

// Puts branch, base and each path in backticks and joins the paths with commas, so that two files
// a.cpp and b.cpp read as separate names in the prompt.
QString LaneStore::resolvePrompt(const QString& branch, const QString& base, const QStringList& conflicts) {
    const auto quoted = [](const QString& text) { return QLatin1Char('`') + text + QLatin1Char('`'); };
    QStringList files;
    for (const QString& path : conflicts) files.append(quoted(path));
    return QStringLiteral("Rebase ") + quoted(branch) + QStringLiteral(" onto ") + quoted(base) +
           QStringLiteral(" and resolve the conflicts in: ") + files.join(QStringLiteral(", ")) +
           QStringLiteral(". Keep the intent of both sides, then commit the result on ") + quoted(branch) +
           QLatin1Char('.');
}

// Sends the prompt through the chat's own composer, as if the user had typed it. Does nothing when
// the lane has no chat.
void LaneStore::handBackConflicts(Lane& lane, const QString& branch, const QString& base,
                                  const QStringList& conflicts) {
    const std::shared_ptr<ThreadState> state = lane.thread();
    if (!state) return;
    // Read before the prompt overwrites it.
    const QString unsent = state->draft();
    const QString prompt = resolvePrompt(branch, base, conflicts);
    state->setDraft(prompt);
    // The user's unsent text comes back once the prompt has left the composer: the send clears
    // the draft as it accepts the prompt. Any other edit of the draft first ends the wait.
    if (!unsent.isEmpty() && unsent != prompt) {
        // Connected after the prompt is set, so that change does not trigger it, and before the
        // send, which it has to see. The shared pointer lets the handler disconnect itself.
        auto watch = std::make_shared<QMetaObject::Connection>();
        *watch =
            connect(state.get(), &ThreadState::draftChanged, state.get(), [chat = state.get(), watch, unsent, prompt] {
                // Ends the watch before the draft is set again; otherwise restoring the text would
                // call this handler once more.
                QObject::disconnect(*watch);
                // An empty draft alone could mean the user cleared it. The prompt must also be the
                // last message, so the send has to add it before clearing the draft.
                const bool accepted = chat->draft().isEmpty() && !chat->items().isEmpty() &&
                                      chat->items().last().kind == ThreadState::Item::user &&
                                      chat->items().last().text == prompt;
                if (accepted) chat->setDraft(unsent);
            });
    }
    state->send();
    scheduleSave();
}
