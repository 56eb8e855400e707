// A chat moved into a worktree of its own with its first message. The new engine starts
// before the old chat is let go, so a failure leaves the chat as it was (its draft holding
// the message) and removes the worktree made for it.
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

void LaneStore::moveToWorktree(Lane& lane, const QString& task,
                               std::function<void(std::shared_ptr<ThreadState>)> completion) {
    const std::shared_ptr<ThreadState> old = lane.thread();
    if (!client_ || !old || lane.worktreePath() || !lane.workspace().gitRoot) {
        if (completion) completion(old);
        return;
    }
    // Named as every new worktree is: a second chat with the same first message gets a name
    // of its own.
    createOwnWorktree(lane.workspace(), worktreeName(task, lane.engine(), QString(), lane.workspace()),
                      [store = QPointer<LaneStore>(this), laneId = lane.id(), workspace = lane.workspace(),
                       completion](std::optional<WorktreeInfo> info, bool newBranch) {
                          Lane* moving = store && info ? store->lane(laneId) : nullptr;
                          if (!moving || !moving->thread()) {
                              if (store && info) store->discardUnusedWorktree(workspace, info->path, newBranch);
                              if (completion) completion(nullptr);
                              return;
                          }
                          // The moved chat takes the transcript along: its stored history first, read
                          // off the main thread when the chat was not shown since the restore.
                          moving->thread()->afterHistory([store, laneId, weak = std::weak_ptr(moving->thread()),
                                                          workspace, info = *info, newBranch, completion] {
                              Lane* moved = store ? store->lane(laneId) : nullptr;
                              if (!moved || moved->thread() != weak.lock()) {
                                  if (store) store->discardUnusedWorktree(workspace, info.path, newBranch);
                                  if (completion) completion(nullptr);
                                  return;
                              }
                              store->finishWorktreeMove(*moved, info, newBranch, completion);
                          });
                      });
}

void LaneStore::finishWorktreeMove(Lane& lane, const WorktreeInfo& worktree, bool newBranch,
                                   const std::function<void(std::shared_ptr<ThreadState>)>& completion) {
    const std::shared_ptr<ThreadState> old = lane.thread();
    const auto fail = [&] {
        discardUnusedWorktree(lane.workspace(), worktree.path, newBranch);
        if (completion) completion(nullptr);
    };
    const std::optional<QStringList> endpoints = reportedEndpoints(lane.id());
    if (!endpoints) {
        fail();
        return;
    }
    const std::optional<QString> brief = agentBrief(lane.agentId);
    ThreadConfig config;
    config.workspaceId = lane.workspace().id;
    config.engine = lane.engine();
    config.cwd = worktree.path;
    config.approvalMode = old->mode();
    config.model = lane.model();
    config.mcpHttpEndpoints = *endpoints;
    config.systemPrompt =
        chatSystemPrompt(toolText(!endpoints->isEmpty(), lane.engine()), brief, old->switchHistory().context);
    config.effort = lane.effort();
    config.persistKey = lane.id();
    const std::shared_ptr<ThreadState> next = registerSuccessor(config, lane.workspace());
    if (!client_->stopThread(old) || !client_->startThreadNow(next)) {
        // The old chat stays registered and dormant: its next message starts it again.
        client_->closeThread(next->id(), std::nullopt);
        fail();
        return;
    }
    next->inheritTranscript(*old);
    configureSwitchedEngine(next);
    client_->closeThread(old->id(), std::nullopt);
    lane.setCwd(worktree.path);
    lane.setBranch(worktree.branch);
    lane.setWorktreePath(worktree.path);
    lane.setWantsWorktree(false);
    lane.setKindModel(next);
    announce();
    scheduleSave();
    if (completion) completion(next);
}
