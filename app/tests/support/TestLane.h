/*
 * Answers the overridden Lane calls from public fields, so a test sets a field and the code under
 * test sees it on its next read. The setters write those same fields, which lets a test check what
 * was written. Nothing is signalled or stored elsewhere by these overrides.
 */
#pragma once

#include "lanes/Lane.h"

// A lane with plain fields, for the chat's parts that read and write a lane; the real
// lanes come with the lane store.
class TestLane : public Lane {
public:
    // The base gets a null ThreadState and mostly empty values; the id is the same literal that
    // id() returns, so change both together.
    TestLane()
        : Lane(QStringLiteral("6B1F7C5A-0D2E-4F3A-8B9C-0123456789AB"), {}, std::shared_ptr<ThreadState>(), Engine(), {},
               {}, {}, {}) {}

    QString cwdValue;
    QString titleValue = QStringLiteral("New chat");
    bool locked = false;
    bool wants = false;
    std::optional<QString> worktree;
    Engine engineValue{Engine::claudeCode};
    std::optional<QString> modelValue;
    std::optional<QString> effortValue;

    QString id() const override { return QStringLiteral("6B1F7C5A-0D2E-4F3A-8B9C-0123456789AB"); }
    // Shares cwdValue with cwd(), so setting that field moves both.
    WorkspaceInfo workspace() const override { return {QStringLiteral("ws"), cwdValue, QStringLiteral("project"), {}}; }
    Engine engine() const override { return engineValue; }
    QString cwd() const override { return cwdValue; }
    QString title() const override { return titleValue; }
    // Stores the title even while locked is true; a caller must consult titleLocked() itself.
    void setTitle(const QString& title) override { titleValue = title; }
    bool titleLocked() const override { return locked; }
    bool wantsWorktree() const override { return wants; }
    void setWantsWorktree(bool value) override { wants = value; }
    std::optional<QString> worktreePath() const override { return worktree; }
    std::optional<QString> model() const override { return modelValue; }
    void setModel(const std::optional<QString>& model) override { modelValue = model; }
    std::optional<QString> effort() const override { return effortValue; }
};
