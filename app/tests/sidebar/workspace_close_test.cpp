#include <QTemporaryDir>
#include <QtTest>

#include "bridge/CoreProxies.h"
#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "sidebar/SidebarModel.h"
#include "support/ChatLaneSupport.h"
#include "support/SavedLayout.h"
#include "support/TestRegistry.h"

using namespace chatlanes;

// Closing a workspace from the sidebar over the real core with the scripted engine: its chats'
// engines stop and its lanes go, and no lane is left behind without its workspace.
class WorkspaceCloseTest : public QObject {
    Q_OBJECT

    ChatLaneSetup setup_;
    QTemporaryDir other_;

    // A chat in the workspace whose engine has started.
    Lane* runningChat(const WorkspaceInfo& workspace) {
        writeScript(workspace.path, claudeAnswers({}));
        Lane* lane = setup_.store->newBlankChat(workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                                std::nullopt, std::nullopt, std::nullopt, false);
        if (!lane || !QTest::qWaitFor([&] { return lane->thread()->thread() != nullptr; }, 30000)) return nullptr;
        return lane;
    }

private slots:
    void initTestCase() { QVERIFY(setup_.open()); }
    void cleanupTestCase() { setup_.close(); }

    // A chat whose engine the core no longer knows (its thread closed behind the application's
    // back) counts as stopped: closing its workspace takes the chat along, and the next save
    // has neither, rather than a chat without its workspace that no one can close.
    void aChatTheCoreNoLongerKnowsGoesWithItsWorkspace() {
        CoreClient& client = *setup_.core.client;
        const std::optional<WorkspaceInfo> workspace = openWorkspaceNow(client, other_.path());
        QVERIFY(workspace);
        Lane* chat = runningChat(*workspace);
        QVERIFY(chat);
        const QString chatId = chat->id();
        const QString stateId = chat->thread()->id();
        client.core()->closeThread(chat->thread()->thread()->id());

        SidebarModel sidebar;
        sidebar.setStore(setup_.store.get());
        sidebar.setClient(&client);
        // Closing deletes the chat's history: the sidebar asks first.
        sidebar.askToClose(workspace->id);
        QCOMPARE(sidebar.closingId(), workspace->id);
        sidebar.confirmClose();
        QVERIFY(!setup_.store->lane(chatId));
        QVERIFY(!client.threads().contains(stateId));
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(client.workspaces().begin(), client.workspaces().end(),
                                              [&](const WorkspaceInfo& open) { return open.id == workspace->id; }),
                                 30000);
        QVERIFY(!client.lastError());

        setup_.store->saveNow();
        const LayoutRecord saved = savedlayout::read(setup_.store->layoutPath());
        QVERIFY(!saved.workspaces.contains(workspace->path));
        QVERIFY(std::none_of(saved.lanes.begin(), saved.lanes.end(), [&](const LayoutRecord::LaneRecord& lane) {
            return lane.workspacePath == workspace->path;
        }));
        // The workspace the chat was not in is still open.
        QVERIFY(std::any_of(client.workspaces().begin(), client.workspaces().end(),
                            [&](const WorkspaceInfo& open) { return open.id == setup_.core.workspace.id; }));
    }
};

ORMIVA_TEST_GUILESS_MAIN(WorkspaceCloseTest)
#include "workspace_close_test.moc"
