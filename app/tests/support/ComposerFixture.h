/*
 * Replaces a composer's collaborators with in-memory objects that a test fills beforehand and
 * inspects afterwards. State goes in through public fields of the lane and the agent list, and the
 * overriding getters read those fields on each call, so a change shows at the next read. Requests
 * come out as strings in the store's call list, in the order they were made. The overridden store
 * methods start no thread and move no lane; they just write the request down.
 */
#pragma once

// The neighbours of a chat's composer whose subsystems come later: a lane with plain
// fields, a lane store and a question service that write down what they are asked, and
// a fixed list of named agents.

#include <QStringList>

#include "agents/AgentStore.h"
#include "agents/AskService.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"

// The overriding setters write the same fields a test can set directly. Writing wants directly
// emits nothing, so bindings hear of a change only through setWantsWorktree.
class FixtureLane : public Lane {
public:
    FixtureLane() : Lane(QString(), {}, std::shared_ptr<ThreadState>(), Engine(), {}, {}, {}, {}) {}

    QString idValue = QStringLiteral("6B1F7C5A-0D2E-4F3A-8B9C-0123456789AB");
    WorkspaceInfo workspaceValue;
    Engine engineValue{Engine::claudeCode};
    QString titleValue = QStringLiteral("New chat");
    bool wants = false;
    std::optional<QString> worktree;
    std::optional<QString> modelValue;
    std::optional<QString> effortValue;

    QString id() const override { return idValue; }
    WorkspaceInfo workspace() const override { return workspaceValue; }
    Engine engine() const override { return engineValue; }
    // The worktree wins over the workspace folder: with workspace path /w and worktree /t this
    // gives /t, and after the worktree is reset it gives /w again.
    QString cwd() const override { return worktree.value_or(workspaceValue.path); }
    QString title() const override { return titleValue; }
    void setTitle(const QString& title) override { titleValue = title; }
    bool titleLocked() const override { return false; }
    bool wantsWorktree() const override { return wants; }
    // The field is stored before the signal, so a listener that reads wantsWorktree() gets the new
    // value. The signal is emitted even when the value stays the same.
    void setWantsWorktree(bool value) override {
        wants = value;
        emit wantsWorktreeChanged();
    }
    std::optional<QString> worktreePath() const override { return worktree; }
    std::optional<QString> model() const override { return modelValue; }
    void setModel(const std::optional<QString>& model) override { modelValue = model; }
    std::optional<QString> effort() const override { return effortValue; }
};

// Names no agent: every message goes on to the chat.
class NoAsks : public AskService {
public:
    bool sendMention(const QString&, Lane&) override { return false; }
};

class FixtureAgents : public AgentStore {
public:
    QList<Agent> list;
    QList<Agent> agents() const override { return list; }
};

class RecordingLaneStore : public LaneStore {
public:
    QStringList calls;

    RecordingLaneStore() : LaneStore(QString(), std::make_unique<NoAsks>()) {}
    void scheduleSave() override { calls << QStringLiteral("scheduleSave"); }
    void saveNow() override { calls << QStringLiteral("saveNow"); }
    void composerEdited(Lane&) override { calls << QStringLiteral("edited"); }
    // The completion callback is dropped without being called, so a test sees the request but no
    // lane ever arrives. moveToWorktree below does the same.
    void newThreadLane(const WorkspaceInfo&, const Engine&, const QString&, bool, ApprovalMode, const QString&,
                       const std::optional<QString>&, const std::optional<QString>&,
                       std::function<void(Lane*)>) override {
        calls << QStringLiteral("newThreadLane");
    }
    void restartThread(Lane&, const std::optional<Engine>& engine, const std::optional<Choice>& model,
                       const std::optional<Choice>& effort, const std::optional<ApprovalMode>& mode) override {
        // Tells three cases apart: no outer value means the setting is left alone (keep), an outer
        // value with nothing inside means it is cleared (none), and otherwise the inner text is
        // shown.
        const auto choice = [](const std::optional<Choice>& value) {
            return !value ? QStringLiteral("keep") : value->value_or(QStringLiteral("none"));
        };
        // Clearing the model and leaving the rest records "restart engine=keep model=none
        // effort=keep mode=keep". The four texts go into one arg call, which fills the places in a
        // single pass, so a percent sign in a model name is not taken for a placeholder.
        calls << QStringLiteral("restart engine=%1 model=%2 effort=%3 mode=%4")
                     .arg(engine ? QString::number(engine->kind) : QStringLiteral("keep"), choice(model),
                          choice(effort), mode ? QString::number(int(*mode)) : QStringLiteral("keep"));
    }
    void moveToWorktree(Lane&, const QString&, std::function<void(std::shared_ptr<ThreadState>)>) override {
        calls << QStringLiteral("moveToWorktree");
    }
};
