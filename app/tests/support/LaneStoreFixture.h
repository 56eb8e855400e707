/*
 * Chat requests made of this store end as words in one list, in call order, while save requests
 * are counted and then passed on to the real store. The callbacks given to newThreadLane and
 * moveToWorktree are dropped uncalled, so a test must not wait for a lane or thread state from
 * them. makeLane works apart from the store: it builds a lane with its model and hands the caller
 * sole ownership.
 */
#pragma once

// The lane store with lanes made in code: its chat operations only write down that they
// were asked (no core runs here), and lanes of every kind come ready made.

#include <QStringList>

#include "agents/AskService.h"
#include "chatstate/ThreadState.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "lanes/PaneModels.h"

// Turns down each mention and leaves the lane untouched, which gives the base store the service
// its constructor takes.
class NoQuestions : public AskService {
public:
    bool sendMention(const QString&, Lane&) override { return false; }
};

class FixtureLaneStore : public LaneStore {
public:
    explicit FixtureLaneStore(const QString& dataDir) : LaneStore(dataDir, std::make_unique<NoQuestions>()) {}
    QStringList asked;
    int scheduledSaves = 0;
    int immediateSaves = 0;

    // Counts the request before the base acts on it, so the number tells how often a save was
    // asked for, not how many were finished.
    void scheduleSave() override {
        ++scheduledSaves;
        LaneStore::scheduleSave();
    }
    void saveNow() override {
        ++immediateSaves;
        LaneStore::saveNow();
    }

    // The noted words are not always the method names: this one writes "edited" and restartThread
    // writes "restart", and tests must compare with those.
    void composerEdited(Lane&) override { asked << QStringLiteral("edited"); }
    void newThreadLane(const WorkspaceInfo&, const Engine&, const QString&, bool, ApprovalMode, const QString&,
                       const std::optional<QString>&, const std::optional<QString>&,
                       std::function<void(Lane*)>) override {
        asked << QStringLiteral("newThreadLane");
    }
    void restartThread(Lane&, const std::optional<Engine>&, const std::optional<Choice>&, const std::optional<Choice>&,
                       const std::optional<ApprovalMode>&) override {
        asked << QStringLiteral("restart");
    }
    void moveToWorktree(Lane&, const QString&, std::function<void(std::shared_ptr<ThreadState>)>) override {
        asked << QStringLiteral("moveToWorktree");
    }
};

// A lane of the given kind with a fresh id, working in the workspace folder.
inline std::unique_ptr<Lane> makeLane(Lane::Kind kind, const WorkspaceInfo& workspace, const QString& title = {},
                                      const Engine& engine = Engine(Engine::other, QStringLiteral("shell"))) {
    // A kind without a case below would leave this model default-constructed.
    Lane::Model model;
    switch (kind) {
        case Lane::Kind::thread: {
            ThreadConfig config;
            config.workspaceId = workspace.id;
            // Only a thread's model gets the engine; for the other kinds it goes to the lane
            // alone.
            config.engine = engine;
            config.cwd = workspace.path;
            model = std::make_shared<ThreadState>(config, workspace);
            break;
        }
        case Lane::Kind::terminal:
            model = std::make_shared<TerminalPaneModel>(workspace, std::nullopt, std::nullopt, QStringList());
            break;
        case Lane::Kind::files: model = std::make_shared<FilesPaneModel>(workspace.path); break;
        case Lane::Kind::browser:
            model = std::make_shared<BrowserPaneModel>(QStringLiteral("http://127.0.0.1:3000"));
            break;
    }
    return std::make_unique<Lane>(newUuidText(), workspace, std::move(model), engine, workspace.path, std::nullopt,
                                  std::nullopt, title);
}
