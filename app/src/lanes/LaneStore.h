#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/BoundaryEnums.h"
#include "bridge/BoundaryRecords.h"

class AskService;
class Lane;
class ThreadState;

// The lanes of every workspace, as the chat composer drives them.
class LaneStore {
public:
    // A model or effort set explicitly: an id, or none for the engine's own default.
    using Choice = std::optional<QString>;

    virtual ~LaneStore() = default;

    // The application's question service.
    virtual AskService& asks() = 0;
    // Saves the lane layout 0.8 seconds after the last call.
    virtual void scheduleSave() = 0;
    // Saves the lane layout now.
    virtual void saveNow() = 0;
    // The user edited the draft: a dormant engine of the focused lane starts early.
    virtual void composerEdited(Lane& lane) = 0;
    // Creates and starts a new chat lane; a non-empty task becomes its draft.
    virtual void newThreadLane(const WorkspaceInfo& workspace, const Engine& engine, const QString& task,
                               bool useWorktree, ApprovalMode mode, const QString& nameSuffix,
                               const std::optional<QString>& model, const std::optional<QString>& effort,
                               std::function<void(Lane*)> completion) = 0;
    // Restarts the lane's chat keeping its conversation; an argument not given keeps
    // the chat's current value.
    virtual void restartThread(Lane& lane, const std::optional<Engine>& engine, const std::optional<Choice>& model,
                               const std::optional<Choice>& effort, const std::optional<ApprovalMode>& mode) = 0;
    // Moves a chat without a worktree into a new one; the completion runs on the main
    // thread with the chat's new state, or none when the move failed.
    virtual void moveToWorktree(Lane& lane, const QString& task,
                                std::function<void(std::shared_ptr<ThreadState>)> completion) = 0;
};
