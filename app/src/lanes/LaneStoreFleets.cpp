// Sessions: one task started on several seats at once. Seats that share the workspace folder
// start one by one; two or more seats in own worktrees form a fleet, branched from one base
// commit, recorded before any lane exists, and each told its siblings' branches. Git runs
// off the main thread; the lanes, the record and the notices change only on it.
#include <algorithm>
#include <variant>

#include "bridge/CoreProxies.h"
#include "bridge/CoreResult.h"
#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "lanes/FleetBase.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/OffMainThread.h"
#include "lanes/PaneModels.h"
#include "sessionrecords/FleetSessions.h"
#include "sessionrecords/SessionPreset.h"
#include "transcript/MessageRows.h"

namespace {

using Kind = ToastCenter::Toast::Kind;
// Applies to each command separately: the base read, and every seat's diff in a relaunch check.
constexpr std::uint32_t gitTimeoutSecs = 30;

// What the launch's git work came to: the base and a worktree per seat, or why it failed
// with the worktrees made so far.
struct FleetWorktrees {
    FleetBase base;
    // Has one entry per requested name, in the same order, when failure is empty. After a failure
    // it holds just those made before it, which the caller must remove.
    QList<WorktreeInfo> worktrees;
    std::optional<QString> failure;
};

// Runs on the worker thread, so it uses just the core and plain values. It stops at the first
// failure and does not clean up; the worktrees already made go back in the result for
// abandonFleet.
FleetWorktrees makeFleetWorktrees(const std::shared_ptr<Core>& core, const QString& workspaceId, const QString& gitRoot,
                                  const QStringList& names) {
    FleetWorktrees made;
    const CoreResult<CommandResult> read =
        attempt([&] { return core->runCommand(gitRoot, QLatin1String(fleetBaseCommand), gitTimeoutSecs); });
    // This covers a command that could not be run at all. Output that does not yield a branch and
    // commit is caught next, and that message includes the output.
    if (!read.value) {
        made.failure = read.error;
        return made;
    }
    const std::optional<FleetBase> base = readFleetBase(*read.value);
    if (!base) {
        made.failure = QStringLiteral("Could not read the shared base branch and commit: ") + read.value->output;
        return made;
    }
    made.base = *base;
    for (const QString& name : names) {
        // Each worktree starts from the commit read above, so the seats share one base even if the
        // workspace's HEAD moves while they are being made.
        const CoreResult<WorktreeInfo> worktree = LaneStore::makeWorktree(*core, workspaceId, name, base->commit);
        if (!worktree.value) {
            made.failure = worktree.error;
            return made;
        }
        made.worktrees.append(*worktree.value);
    }
    return made;
}

// A seat's chat or card title: the seat's engine, numbered among that engine's seats when it has
// more than one, then the task, so the seats are told apart where a narrow list cuts the title.
QString seatTitle(const QStringList& engines, qsizetype index, const QString& task) {
    // For engines claude, codex, claude and index 2, count is 2 and number is 2, so the title
    // begins with the engine's display name and " 2". The codex seat at index 1 has a count of 1
    // and gets no number.
    const QString engine = engines[index];
    const qsizetype count = engines.count(engine);
    // The slice includes the seat itself, so numbering starts at 1.
    const qsizetype number = engines.first(index + 1).count(engine);
    QString seat = displayName(engineFromBinaryName(engine));
    if (count > 1) seat += QLatin1Char(' ') + QString::number(number);
    return task.isEmpty() ? seat : seat + QStringLiteral(" \u00b7 ") + task;
}

// Keeps order and duplicates, so an index into the seats is also an index into these names, as
// seatTitle needs.
QStringList binaryNames(const QList<Engine>& engines) {
    QStringList names;
    for (const Engine& engine : engines) names.append(binaryName(engine));
    return names;
}

// The seats of a session that did not start, as the New-session sheet takes them back.
SessionPreset notStarted(const QList<Engine>& seats, bool asThread, bool useWorktree, const QString& task) {
    // Folds repeated engines into counts, in order of first appearance: claude, claude, codex
    // becomes claude with 2 and codex with 1.
    SessionPreset preset;
    for (const Engine& engine : seats) {
        const QString name = binaryName(engine);
        const auto seat = std::find_if(preset.seats.begin(), preset.seats.end(),
                                       [&](const SessionPreset::Seat& counted) { return counted.engine == name; });
        if (seat != preset.seats.end())
            ++seat->count;
        else
            preset.seats.append({name, 1});
    }
    preset.asThread = asThread;
    preset.worktree = useWorktree;
    preset.prompt = task;
    return preset;
}

}  // namespace

// Expands the engines into seats, then either hands them all to launchFleet or starts them one by
// one. The lanes may appear after this returns, because seats in worktrees wait for git.
void LaneStore::newSession(const WorkspaceInfo& workspace, const QList<Engine>& engines, int countPerEngine,
                           bool asThread, bool useWorktree, const QString& task, ApprovalMode mode) {
    // The insertion point is taken and cleared at once, so it applies to this session and is not
    // inherited by the next, whichever path follows.
    const std::optional<int> insertAt = sessionInsertion_;
    sessionInsertion_.reset();
    // Two engines with a count of 2 give the order A, A, B, B. A count of zero or less still gives
    // one seat per engine.
    QList<Engine> seats;
    for (const Engine& engine : engines)
        for (int i = 0; i < std::max(1, countPerEngine); ++i) seats.append(engine);
    // A single seat has no siblings to coordinate with, so even with a worktree it takes the
    // ordinary path below.
    if (useWorktree && seats.size() >= 2) {
        launchFleet(workspace, seats, asThread, task, mode, insertAt);
        return;
    }
    const QStringList names = binaryNames(seats);
    for (qsizetype i = 0; i < seats.size(); ++i) {
        const int n = int(i) + 1;
        // The first seat has no suffix, the second gets " 2", the third " 3". It feeds the
        // worktree name and the lane's initial title.
        const QString suffix = n == 1 ? QString() : QLatin1Char(' ') + QString::number(n);
        // Runs once per seat when its lane is ready or has failed. With several seats it replaces
        // the initial title with one that names the engine; a single seat keeps the title it was
        // created with.
        const auto made = [store = QPointer<LaneStore>(this), engine = seats[i], asThread, useWorktree, task,
                           title =
                               seats.size() > 1 ? std::optional(seatTitle(names, i, task)) : std::nullopt](Lane* lane) {
            if (!store) return;
            if (!lane) {
                // With a blank task there is no prompt to give back, so nothing is emitted.
                // Otherwise the preset holds just the failed seat, because its siblings start
                // independently.
                if (!task.trimmed().isEmpty())
                    emit store->sessionNotStarted(notStarted({engine}, asThread, useWorktree, task));
                return;
            }
            if (title) {
                lane->setTitle(*title);
                store->scheduleSave();
            }
        };
        // A session's chat sends its task as its first message, as a fleet's seats do; the
        // store's other chats keep a task in the composer.
        if (asThread)
            newThreadLane(workspace, seats[i], task, useWorktree, mode, suffix, std::nullopt, std::nullopt,
                          [made](Lane* lane) {
                              // The title is set before the draft is sent, and a failed seat
                              // arrives here as null.
                              made(lane);
                              if (lane && lane->thread()) lane->thread()->send();
                          });
        else
            newEngineTerminalLane(workspace, seats[i], task, useWorktree, suffix,
                                  insertAt ? std::optional<int>(*insertAt + n - 1) : std::nullopt, made);
    }
    setMode(asThread ? AppMode::chat : AppMode::code);
}

// Goes from the main thread to git work and back: check the preconditions, make the worktrees off
// the main thread, save the record, then start the lanes. A failure before the lanes exist ends in
// fail, after removing the worktrees already made.
void LaneStore::launchFleet(const WorkspaceInfo& workspace, const QList<Engine>& seats, bool asThread,
                            const QString& task, ApprovalMode mode, std::optional<int> insertAt) {
    // Whatever stops the fleet before its lanes exist gives the sheet back its seats and prompt.
    const SessionPreset handBack = notStarted(seats, asThread, true, task);
    // Copied into callbacks that may run after the store is gone. The toast appears either way,
    // but handing the seats back needs a living store and a prompt that is not blank.
    const auto fail = [store = QPointer<LaneStore>(this), handBack](const QString& body) {
        postToast(QStringLiteral("Fleet could not start"), body, Kind::error, std::nullopt);
        if (store && !handBack.prompt.trimmed().isEmpty()) emit store->sessionNotStarted(handBack);
    };
    if (!client_ || !workspace.gitRoot) return fail(QStringLiteral("An open git workspace is required"));
    // The record must be saved before any lane starts, so an existing error in the record store
    // stops the launch before git is touched.
    if (const std::optional<QString> error = FleetSessions::shared().error()) return fail(*error);
    const QString fleetId = newUuidText();
    // A name is a slug cut to 20 characters, the first 8 of the fleet id and the seat number, such
    // as fix-login-3fa85f64-2. The id separates fleets with the same task, and the number
    // separates seats with the same engine.
    QStringList names;
    for (qsizetype i = 0; i < seats.size(); ++i)
        names.append(slug(worktreeBaseName(task, seats[i], QString())).left(20) + QLatin1Char('-') +
                     fleetId.left(8).toLower() + QLatin1Char('-') + QString::number(i + 1));
    // Held by shared pointer so the git work and any cleanup can finish even if the store is
    // destroyed meanwhile.
    const std::shared_ptr<Core> core = client_->core();
    offMainThread([core, workspaceId = workspace.id, gitRoot = *workspace.gitRoot,
                   names] { return makeFleetWorktrees(core, workspaceId, gitRoot, names); },
                  [store = QPointer<LaneStore>(this), core, workspace, seats, asThread, task, mode, insertAt, fleetId,
                   fail](FleetWorktrees made) {
                      if (made.failure) {
                          abandonFleet(core, workspace.id, made.worktrees, *made.failure, fail);
                          return;
                      }
                      FleetSession session;
                      session.id = fleetId;
                      session.workspacePath = workspace.path;
                      session.baseBranch = made.base.branch;
                      session.baseCommit = made.base.commit;
                      session.prompt = task;
                      session.asThread = asThread;
                      // Pairing seats with worktrees by index relies on a result without failure
                      // having one worktree per name. The lane id is chosen here, so the record
                      // already names lanes that startFleet will create.
                      for (qsizetype i = 0; i < seats.size(); ++i)
                          session.seats.append(FleetSession::Seat{newUuidText(), binaryName(seats[i]),
                                                                  made.worktrees[i].branch, made.worktrees[i].path,
                                                                  false});
                      try {
                          // If saving throws, no lane exists yet, so the launch can still be
                          // undone completely through abandonFleet.
                          FleetSessions::shared().save(session);
                      } catch (const FleetSessionsError& error) {
                          abandonFleet(core, workspace.id, made.worktrees, QString::fromUtf8(error.what()), fail);
                          return;
                      }
                      if (store) store->startFleet(workspace, session, mode, insertAt);
                  });
}

// Needs no store, just the core and values, so it works after the store is gone. The removals run
// off the main thread, and fail is then called with the original reason and whatever could not be
// removed.
void LaneStore::abandonFleet(const std::shared_ptr<Core>& core, const QString& workspaceId,
                             const QList<WorktreeInfo>& worktrees, const QString& description,
                             std::function<void(const QString&)> fail) {
    offMainThread(
        [core, workspaceId, worktrees] {
            QStringList failures;
            for (const WorktreeInfo& worktree : worktrees) {
                // One failed removal is noted with its path and the loop goes on, so the other
                // worktrees are still tried. The lambda returns true just to give attempt a value
                // to carry.
                const CoreResult<bool> removed = attempt([&] {
                    core->removeWorktree(workspaceId, worktree.path, true);
                    return true;
                });
                if (!removed.value) failures.append(worktree.path + QStringLiteral(": ") + removed.error);
            }
            return failures;
        },
        [description, fail = std::move(fail)](const QStringList& failures) {
            QString body = description;
            if (!failures.isEmpty())
                body += QStringLiteral("\nWorktrees could not be removed: ") + failures.join(QStringLiteral("; "));
            fail(body);
        });
}

// Creates one lane per recorded seat, using the lane ids, paths and branches from the record.
// Seats fail separately: one that cannot start does not stop the rest.
void LaneStore::startFleet(const WorkspaceInfo& workspace, const FleetSession& session, ApprovalMode mode,
                           std::optional<int> insertAt) {
    const AppSettings::PaneTarget target =
        session.asThread ? AppSettings::PaneTarget::chat : AppSettings::PaneTarget::terminal;
    QStringList failures;
    QStringList engines;
    for (const FleetSession::Seat& seat : session.seats) engines.append(seat.engine);
    for (qsizetype i = 0; i < session.seats.size(); ++i) {
        const FleetSession::Seat& seat = session.seats[i];
        const Engine engine = engineFromBinaryName(seat.engine);
        // The engine receives the preamble for this seat together with the task, while the lane's
        // title below uses the bare task.
        const QString prompt = MessageRows::fleetSeatPrompt(session.preamble(seat), session.prompt);
        Lane::Model model;
        std::shared_ptr<ThreadState> chat;
        if (session.asThread) {
            chat = startChatThread(seat.laneId, workspace, engine, seat.path, mode, std::nullopt, std::nullopt)
                       .value.value_or(nullptr);
            if (!chat) {
                // The failed seat's worktree stays, and its path goes into the closing toast. The
                // index still advances, so later seats keep their numbers and insertion positions.
                failures.append(displayName(engine) + QStringLiteral(": ") + seat.path);
                continue;
            }
            chat->setDraft(prompt);
            model = chat;
        } else {
            // A terminal gets the prompt as an argument when its model is built, so it has no
            // later send step as a chat does.
            model = std::make_shared<TerminalPaneModel>(workspace, engine, seat.path, QStringList{prompt});
        }
        auto made = std::make_unique<Lane>(seat.laneId, workspace, std::move(model), engine, seat.path, seat.branch,
                                           seat.path, seatTitle(engines, i, session.prompt));
        Lane* lane = made.get();
        // The base branch is recorded before the lane joins the store, so it is already there for
        // anything that add sets off.
        baseBranches.insert(seat.laneId, session.baseBranch);
        // With an insertion point of 3, the seat at index 2 goes to position 5. Chats ignore the
        // insertion point.
        add(std::move(made), !session.asThread && insertAt ? std::optional<int>(*insertAt + int(i)) : std::nullopt);
        focus(*lane, FocusSource::pointer);
        notePaneTarget(engine, target);
        // Sent last, once the lane is in the store and focused.
        if (chat) chat->send();
    }
    setMode(session.asThread ? AppMode::chat : AppMode::code);
    saveNow();
    if (!failures.isEmpty())
        postToast(QStringLiteral("Some fleet engines could not start"),
                  QStringLiteral("Worktrees retained: ") + failures.join(QStringLiteral("; ")), Kind::error,
                  std::nullopt);
}

// Finds which seats produced work and passes completion either a preset or an error text. Lanes
// are read on the main thread, git runs off it, and the lanes are then read again. The lanes,
// worktrees and record are left unchanged.
void LaneStore::prepareFleetRelaunch(
    const FleetSession& session, std::function<void(std::optional<SessionPreset>, std::optional<QString>)> completion) {
    if (!client_) {
        completion(std::nullopt, QStringLiteral("The core is unavailable"));
        return;
    }
    // Plain copies of what the git check needs, so the worker thread never touches a Lane.
    struct Candidate {
        QString laneId;
        QString path;
        // True if either the record or the lane says the branch was merged; it lets the git check
        // skip this seat. seatMerged keeps the record's answer alone, which FleetSession::worked
        // takes in both passes.
        bool merged = false;
        bool seatMerged = false;
        bool hasDiff = false;
    };
    QList<Candidate> candidates;
    // The first pass assumes a diff exists by passing true, so it drops seats that would not
    // qualify even with one and saves running git for them.
    for (const FleetSession::Seat& seat : session.seats)
        if (const Lane* seatLane = lane(seat.laneId); seatLane && FleetSession::worked(*seatLane, true, seat.merged))
            candidates.append({seat.laneId, seat.path, seat.merged || seatLane->worktreeMerged(), seat.merged});
    offMainThread(
        [core = client_->core(), base = session.baseCommit,
         candidates]() mutable -> std::variant<QList<Candidate>, QString> {
            // The commit goes onto a shell command line: nothing but a full commit id may.
            if (!isFullCommitId(base)) return QStringLiteral("The fleet record's base commit is not a full commit id.");
            for (Candidate& candidate : candidates) {
                if (candidate.merged) continue;
                const CoreResult<CommandResult> diff = attempt([&] {
                    return core->runCommand(candidate.path,
                                            QStringLiteral("git diff --quiet ") + base + QStringLiteral(" HEAD --"),
                                            gitTimeoutSecs);
                });
                if (!diff.value) return diff.error;
                // With --quiet, git diff exits with 0 for no difference and 1 for a difference. A
                // timeout, a missing code or any other code means the question was not answered,
                // and the whole check stops rather than treat the seat as unchanged.
                if (diff.value->timedOut || !diff.value->code || *diff.value->code > 1 || *diff.value->code < 0)
                    return QStringLiteral("Could not inspect ") + candidate.path + QStringLiteral(": ") +
                           diff.value->output;
                const CoreResult<QList<ChangedFile>> changes = attempt([&] { return core->changes(candidate.path); });
                if (!changes.value) return changes.error;
                // Comparing the base with HEAD sees committed work only, so files listed by
                // changes count too. An exit code of 0 with one changed file still gives true.
                candidate.hasDiff = *diff.value->code == 1 || !changes.value->isEmpty();
            }
            return candidates;
        },
        [store = QPointer<LaneStore>(this), session,
         completion](const std::variant<QList<Candidate>, QString>& checked) {
            if (const QString* failure = std::get_if<QString>(&checked)) {
                completion(std::nullopt, QStringLiteral("Could not check fleet results: ") + *failure);
                return;
            }
            // Lanes may have closed or changed while git ran, so each is looked up and judged
            // again, now with the real diff result. A lane that is gone does not count, and
            // without a store the set stays empty.
            QSet<QString> worked;
            for (const Candidate& candidate : std::get<QList<Candidate>>(checked))
                if (const Lane* seatLane = store ? store->lane(candidate.laneId) : nullptr;
                    seatLane && FleetSession::worked(*seatLane, candidate.hasDiff, candidate.seatMerged))
                    worked.insert(candidate.laneId);
            // No preset comes back when the seats that worked are not enough to build one, and the
            // message then tells the user what makes a seat qualify.
            if (std::optional<SessionPreset> preset = session.preset(worked))
                completion(std::move(preset), std::nullopt);
            else
                completion(
                    std::nullopt,
                    QStringLiteral("No finished seats qualify: merge a branch, or finish with exit code 0 and a diff"));
        });
}
