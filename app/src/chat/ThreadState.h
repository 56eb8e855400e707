#pragma once

// What the core client uses of the observable model of one chat. The chat subsystem
// provides the model; the client registers, starts, feeds and stops it. States are
// shared (std::shared_ptr) between the client and whoever made them.

#include <QFuture>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "BoundaryEvents.h"
#include "BoundaryRecords.h"

class AgentThread;

class ThreadState {
public:
    // The engine process of the chat.
    struct ProcessState {
        enum Kind { exited, dormant, starting, running };
        Kind kind = dormant;
        std::int32_t exitCode = 0;  // only for exited

        bool operator==(const ProcessState& other) const {
            return kind == other.kind && (kind != exited || exitCode == other.exitCode);
        }
    };

    virtual ~ThreadState() = default;

    // The chat's own id (an upper-case UUID made with the state); fixed.
    virtual QString id() const = 0;
    // The engine's core thread while one is attached.
    virtual std::shared_ptr<AgentThread> thread() const = 0;
    virtual ThreadConfig config() const = 0;

    virtual ProcessState process() const = 0;
    virtual void setProcess(ProcessState process) = 0;
    // The approval mode the user chose for the chat.
    virtual ApprovalMode mode() const = 0;
    // The models the engine reported; absent until reported and after a disconnect.
    virtual std::optional<QList<SessionModel>> sessionModels() const = 0;
    virtual bool changingModel() const = 0;
    virtual void setChangingModel(bool changing) = 0;
    // A model id to confirm when the engine next reports it as current.
    virtual std::optional<QString> pendingModelSelection() const = 0;
    virtual void setPendingModelSelection(const std::optional<QString>& modelId) = 0;

    // The configuration to start the engine with: the current mode, and the resume id
    // unless the chat has no user message yet or awaits its first answer after a switch.
    virtual ThreadConfig startConfig() const = 0;

    // Attaches a started thread: process running, turn idle, exit details empty.
    virtual void connect(std::shared_ptr<AgentThread> thread) = 0;
    // Keeps the resume id in the configuration and detaches the thread: process
    // dormant, turn idle, approvals, models and messages awaiting their echo cleared.
    virtual void disconnect(const std::optional<QString>& resumeId) = 0;
    // Applies events in order (consecutive deltas joined); cannot fail.
    virtual void apply(const QList<ThreadEvent>& events) = 0;
    // The engine call of a mode change; throws the core's error when the engine refuses.
    using ModeChange = std::function<void(AgentThread& thread, ApprovalMode mode)>;
    // Sets the mode and runs `change` with the attached thread; when it throws, restores
    // the previous mode and flags a restart or reports the error.
    virtual void applyMode(ApprovalMode mode, const ModeChange& change) = 0;
    // Sets the chosen model and the configuration's model; changingModel back to false.
    virtual void selectModel(const QString& modelId) = 0;

    // Installed by the core client: shows a failure of a prompt or a mode change.
    std::function<void(const QString&)> reportError;
    // Installed by the core client: starts the engine on demand; true once it runs.
    std::function<QFuture<bool>()> startProcess;
};
