#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "bridge/BoundaryEnums.h"
#include "bridge/BoundaryRecords.h"

// One pane of work, as the chat composer reads and writes it.
class Lane : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A UUID text that never changes.
    virtual QString id() const = 0;
    virtual WorkspaceInfo workspace() const = 0;
    virtual Engine engine() const = 0;
    // The chat's working folder: the workspace folder or the lane's worktree.
    virtual QString cwd() const = 0;
    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;
    // The user set the title; automatic titles no longer apply.
    virtual bool titleLocked() const = 0;
    // The chat is to move into its own worktree with its first message.
    virtual bool wantsWorktree() const = 0;
    virtual void setWantsWorktree(bool wants) = 0;
    // Set once the chat works in its own worktree.
    virtual std::optional<QString> worktreePath() const = 0;
    // The chat's model, written when the engine confirms one; none: the engine's default.
    virtual std::optional<QString> model() const = 0;
    virtual void setModel(const std::optional<QString>& model) = 0;
    // The chat's reasoning effort; none: the engine's default.
    virtual std::optional<QString> effort() const = 0;

signals:
    void titleChanged();
    void wantsWorktreeChanged();
    void worktreePathChanged();
};
