#include <QSignalSpy>
#include <QtTest>

#include "bridge/CoreError.h"
#include "chatpane/ChatFooter.h"
#include "chatpane/ChatPane.h"
#include "chatstate/ThreadState.h"
#include "connectors/ConnectorStore.h"
#include "connectors/KeychainSecretStore.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "panes/TerminalPaneModel.h"
#include "support/ComposerFixture.h"
#include "support/TestRegistry.h"
#include "support/TranscriptCoreFixture.h"
#include "support/TranscriptScripts.h"

#include <QTemporaryDir>
#include <QUuid>

using namespace TranscriptScripts;

namespace {

QStringList titles(const QVariantList& rows) {
    QStringList titles;
    for (const QVariant& row : rows) {
        const QVariantMap entry = row.toMap();
        titles << (entry.value(QStringLiteral("divider")).toBool() ? QStringLiteral("—")
                                                                   : entry.value(QStringLiteral("title")).toString());
    }
    return titles;
}

QVariantMap entryTitled(const QVariantList& rows, const QString& title) {
    for (const QVariant& row : rows)
        if (row.toMap().value(QStringLiteral("title")) == title) return row.toMap();
    return {};
}

int indexOf(const QVariantList& rows, const QString& title) { return int(titles(rows).indexOf(title)); }

}  // namespace

// What a chat pane's header, menu, banners and footer show and do for a chat on a real
// core, whose Claude engine is the scripted fixture.
class ChatPaneTest : public QObject {
    Q_OBJECT

    TranscriptCoreFixture core_;
    RecordingLaneStore store_;
    FixtureAgents agents_;

    struct Pane {
        FixtureLane lane;
        std::shared_ptr<ThreadState> state;
        std::unique_ptr<ChatPane> pane;
    };

    // Every chat a test made, closed after it.
    std::vector<std::shared_ptr<ThreadState>> chats_;

    std::shared_ptr<ThreadState> openChat(const QJsonArray& script) { return chats_.emplace_back(core_.chat(script)); }

    std::unique_ptr<Pane> pane(const QJsonArray& script, bool showHeader = true, ConnectorStore* connectors = nullptr) {
        auto made = std::make_unique<Pane>();
        made->lane.workspaceValue = core_.workspace;
        made->state = openChat(script);
        made->pane = std::make_unique<ChatPane>(made->lane, made->state, store_, *core_.client, agents_, nullptr,
                                                connectors, showHeader);
        return made;
    }

private slots:
    void initTestCase() { QVERIFY(core_.start()); }
    void init() { store_.calls.clear(); }
    void cleanup() {
        for (const auto& state : chats_) core_.client->closeThread(state->id(), std::nullopt);
        chats_.clear();
    }

    // The engine line names the engine, then the model the engine reports (else the
    // lane's), then the effort; the process badge follows the engine process.
    // The transcript names connector tools by the connectors' names, kept up to date with the store.
    void connectorNamesFollowTheStore() {
        QTemporaryDir data;
        ConnectorStore connectors(data.path(), ConnectorStore::defaultApprovalTimeoutNanoseconds,
                                  KeychainSecretStore::shared(), QString());
        const auto connector = [](const QString& name) {
            Connector record;
            record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            record.name = name;
            record.transport = Connector::Stdio{QStringLiteral("server"), {}, {}};
            return record;
        };
        connectors.add(connector(QStringLiteral("Linear Issues")), {});
        auto chat = pane({greeting(), awaitEnd()}, true, &connectors);
        QCOMPARE(chat->pane->connectorNames(),
                 (QVariantMap{{QStringLiteral("linear_issues"), QStringLiteral("Linear Issues")}}));
        QSignalSpy changed(chat->pane.get(), &ChatPane::connectorNamesChanged);
        connectors.add(connector(QStringLiteral("Docs")), {});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(chat->pane->connectorNames().value(QStringLiteral("docs")), QVariant(QStringLiteral("Docs")));
    }

    void engineLineAndProcessBadge() {
        auto chat = pane({greeting(), awaitEnd()});
        ChatHeader& header = *chat->pane->header();
        QCOMPARE(header.engineLine(), QStringLiteral("Claude Code"));
        QCOMPARE(header.processBadge(), QStringLiteral("Idle"));

        chat->lane.modelValue = QStringLiteral("claude-sonnet-4-5");
        chat->lane.effortValue = QStringLiteral("xhigh");
        QVERIFY(header.engineLine().startsWith(QStringLiteral("Claude Code · ")));
        QVERIFY(header.engineLine().endsWith(QStringLiteral(" · Extra high effort")));
        chat->lane.effortValue = QStringLiteral("medium");
        QVERIFY(header.engineLine().endsWith(QStringLiteral(" · Medium effort")));

        chat->state->apply(QList<ThreadEvent>{ThreadEvent::sessionModels{{}, QStringLiteral("reported-model")}});
        QCOMPARE(header.engineLine(), QStringLiteral("Claude Code · reported-model · Medium effort"));

        const std::pair<ThreadState::ProcessState::Kind, QString> badges[] = {
            {ThreadState::ProcessState::starting, QStringLiteral("Starting…")},
            {ThreadState::ProcessState::running, QString()},
            {ThreadState::ProcessState::exited, QString()},
            {ThreadState::ProcessState::dormant, QStringLiteral("Idle")},
        };
        for (const auto& [kind, badge] : badges) {
            chat->state->setProcess({kind});
            QCOMPARE(header.processBadge(), badge);
        }
    }

    // A chat in a folder without git, without a worktree and with no session id, in Code
    // mode with no other engine installed for the store; then in Chat mode, after a message.
    void chatMenu() {
        auto chat = pane({greeting(), awaitEnd()});
        ChatHeader& header = *chat->pane->header();
        QCOMPARE(
            titles(header.menuItems()),
            (QStringList{QStringLiteral("Rename"), QStringLiteral("Copy as Markdown"),
                         QStringLiteral("Save as Markdown…"), QStringLiteral("—"), QStringLiteral("Open terminal here"),
                         QStringLiteral("—"), QStringLiteral("Delegate…"), QStringLiteral("Hand off"),
                         QStringLiteral("—"), QStringLiteral("Pin"), QStringLiteral("Close chat")}));
        const QVariantMap delegate = entryTitled(header.menuItems(), QStringLiteral("Delegate…"));
        QVERIFY(delegate.value(QStringLiteral("disabled")).toBool());
        QCOMPARE(delegate.value(QStringLiteral("help")).toString(),
                 QStringLiteral("Delegation works in a worktree; this folder is no git repository"));
        QVERIFY(entryTitled(header.menuItems(), QStringLiteral("Hand off")).value(QStringLiteral("disabled")).toBool());

        // Disabled entries do nothing.
        QStringList delegated;
        QObject context;
        connect(&CommandBus::shared(), &CommandBus::posted, &context, [&](const QString& name, const QVariant& object) {
            if (name == QLatin1String("qv.delegate")) delegated << object.toString();
        });
        header.choose(indexOf(header.menuItems(), QStringLiteral("Delegate…")));
        QCOMPARE(delegated, QStringList());

        header.choose(indexOf(header.menuItems(), QStringLiteral("Rename")));
        QVERIFY(chat->pane->editingTitle());
        header.choose(indexOf(header.menuItems(), QStringLiteral("Close chat")));
        QVERIFY(chat->pane->confirmingClose());
        header.choose(indexOf(header.menuItems(), QStringLiteral("Pin")));
        QVERIFY(chat->lane.pinned());
        QCOMPARE(store_.calls, QStringList{QStringLiteral("scheduleSave")});
        QVERIFY(titles(header.menuItems()).contains(QStringLiteral("Unpin")));

        // Archive only in Chat mode, for a chat of no agent that is not archived yet.
        store_.setMode(LaneStore::AppMode::chat);
        QVERIFY(titles(header.menuItems()).contains(QStringLiteral("Archive chat")));
        chat->lane.agentId = QStringLiteral("A1");
        QVERIFY(!titles(header.menuItems()).contains(QStringLiteral("Archive chat")));
        store_.setMode(LaneStore::AppMode::code);

        // A chat with its own worktree and a session id, in a git repository.
        chat->lane.worktree = core_.workspace.path;
        chat->lane.workspaceValue.gitRoot = core_.workspace.path;
        core_.send(*chat->state, QStringLiteral("hello"));
        QTRY_VERIFY_WITH_TIMEOUT(titles(header.menuItems()).contains(QStringLiteral("Copy session ID")), 20000);
        QCOMPARE(entryTitled(header.menuItems(), QStringLiteral("Copy session ID"))
                     .value(QStringLiteral("detail"))
                     .toString(),
                 QStringLiteral("S1"));
        QVERIFY(titles(header.menuItems()).contains(QStringLiteral("Show in Files")));
        QVERIFY(
            !entryTitled(header.menuItems(), QStringLiteral("Delegate…")).value(QStringLiteral("disabled")).toBool());
        header.choose(indexOf(header.menuItems(), QStringLiteral("Delegate…")));
        QCOMPARE(delegated, QStringList{chat->lane.id()});

        // "Open terminal here" opens a login shell in the chat's folder, the sign-in banner's
        // "Open terminal" the chat's engine there; each new lane is focused.
        header.choose(indexOf(header.menuItems(), QStringLiteral("Open terminal here")));
        const QList<Lane*> shells = store_.allLanes();
        QCOMPARE(shells.size(), 1);
        QCOMPARE(shells[0]->kind(), Lane::Kind::terminal);
        QCOMPARE(shells[0]->cwd(), chat->lane.cwd());
        QVERIFY(!shells[0]->terminal()->engine);
        QCOMPARE(store_.focusedLaneId(), std::optional<QString>(shells[0]->id()));
        chat->pane->banners()->openSignInTerminal();
        const QList<Lane*> terminals = store_.allLanes();
        QCOMPARE(terminals.size(), 2);
        QCOMPARE(terminals[1]->kind(), Lane::Kind::terminal);
        QCOMPARE(terminals[1]->cwd(), chat->lane.cwd());
        QCOMPARE(terminals[1]->terminal()->engine->kind, Engine::claudeCode);
        for (Lane* terminal : terminals) store_.take(terminal->id());
    }

    // "qv.renameLane" opens the title editor only of a pane with a header, for its own
    // lane; a commit renames only with a new, non-blank title.
    void renaming() {
        auto chat = pane({greeting(), awaitEnd()});
        auto headless = pane({greeting(), awaitEnd()}, false);
        headless->lane.idValue = QStringLiteral("11111111-2222-4333-8444-555555555555");
        CommandBus::shared().post(QStringLiteral("qv.renameLane"), QStringLiteral("someone else"));
        CommandBus::shared().post(QStringLiteral("qv.renameLane"), QVariant(42));
        QVERIFY(!chat->pane->editingTitle());
        CommandBus::shared().post(QStringLiteral("qv.renameLane"), chat->lane.id());
        QVERIFY(chat->pane->editingTitle());
        CommandBus::shared().post(QStringLiteral("qv.renameLane"), headless->lane.id());
        QVERIFY(!headless->pane->editingTitle());

        ChatHeader& header = *chat->pane->header();
        header.commitTitle(QStringLiteral("   "));
        header.commitTitle(QStringLiteral(" New chat "));
        QCOMPARE(store_.calls, QStringList());
        header.commitTitle(QStringLiteral("  Fix the build \n"));
        QCOMPARE(chat->lane.title(), QStringLiteral("Fix the build"));
        QCOMPARE(store_.calls, QStringList{QStringLiteral("scheduleSave")});
    }

    // The exit banner for any exit code, its details, and the restart of the chat as it
    // was; the composer sits attached below it.
    void exitBanner() {
        auto chat = pane({greeting(), awaitLines(2), exitWith(0)});
        ChatBanners& banners = *chat->pane->banners();
        QVERIFY(!banners.exited());
        QVERIFY(!banners.attached());
        core_.send(*chat->state, QStringLiteral("hello"));
        QTRY_VERIFY_WITH_TIMEOUT(banners.exited(), 20000);
        QCOMPARE(banners.exitText(), QStringLiteral("Claude Code exited · code 0"));
        QCOMPARE(banners.exitDetails(), QStringLiteral("No stderr output was captured"));
        QVERIFY(banners.attached());
        banners.restartExited();
        QCOMPARE(store_.calls, QStringList{QStringLiteral("restart engine=keep model=keep effort=keep mode=keep")});
    }

    // A permission mode the engine refuses while running asks for a restart of the lane's
    // own engine, below the composer; the restart passes that mode.
    void modeRestartNamesTheLanesEngine() {
        auto chat = pane({greeting(), awaitEnd()});
        QVERIFY(core_.client->startThreadNow(chat->state));
        chat->state->applyMode(ApprovalMode::fullAccess, [](AgentThread&, ApprovalMode) {
            throw CoreError{CoreError::Invalid, QStringLiteral("Restart this Codex thread to change approval mode")};
        });
        ChatBanners& banners = *chat->pane->banners();
        QVERIFY(banners.modeRestart());
        QCOMPARE(banners.modeRestartText(),
                 QStringLiteral("Restart this Claude Code thread to change tool permissions"));
        QCOMPARE(banners.modeRestartButton(), QStringLiteral("Restart with Full access"));
        QVERIFY(!banners.attached());
        banners.restartWithMode();
        QCOMPARE(store_.calls, QStringList{QStringLiteral("restart engine=keep model=keep effort=keep mode=%1")
                                               .arg(int(ApprovalMode::fullAccess))});
    }

    void tokenText() {
        const std::pair<std::uint64_t, QString> cases[] = {
            {0, QStringLiteral("0 tokens")},
            {999, QStringLiteral("999 tokens")},
            {1000, QStringLiteral("1.0k tokens")},
            {12345, QStringLiteral("12.3k tokens")},
        };
        for (const auto& [tokens, text] : cases) QCOMPARE(ChatFooter::tokenText(tokens), text);
    }

    // The footer of a new chat, then after a turn; the running count covers the running
    // chats of the folder and nothing else.
    void footer() {
        auto chat = pane({greeting(), awaitLines(2), turnEnd(), awaitLines(3), awaitEnd()});
        ChatFooter& footer = *chat->pane->footer();
        QCOMPARE(footer.tokens(), QString());
        QCOMPARE(footer.counts(), QStringLiteral("0 tools · 0 files"));
        core_.send(*chat->state, QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(footer.tokens(), QStringLiteral("2 tokens"), 20000);

        // Lanes of the store: the running chat of this folder counts, an idle one does not.
        auto running = openChat({greeting(), awaitEnd()});
        auto idle = openChat({greeting(), awaitEnd()});
        auto elsewhere = openChat({greeting(), awaitEnd()});
        WorkspaceInfo other = core_.workspace;
        other.path += QStringLiteral("/other");
        store_.add(std::make_unique<Lane>(QStringLiteral("L1"), core_.workspace, running, Engine(Engine::claudeCode),
                                          core_.workspace.path, std::nullopt, std::nullopt, QStringLiteral("a")));
        store_.add(std::make_unique<Lane>(QStringLiteral("L2"), core_.workspace, idle, Engine(Engine::claudeCode),
                                          core_.workspace.path, std::nullopt, std::nullopt, QStringLiteral("b")));
        store_.add(std::make_unique<Lane>(QStringLiteral("L3"), other, elsewhere, Engine(Engine::claudeCode),
                                          other.path, std::nullopt, std::nullopt, QStringLiteral("c")));
        QCOMPARE(footer.running(), 0);
        core_.send(*running, QStringLiteral("work"));
        core_.send(*elsewhere, QStringLiteral("work"));
        QTRY_COMPARE_WITH_TIMEOUT(elsewhere->status().kind, ThreadState::Status::running, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(footer.running(), 1, 20000);
        QCOMPARE(footer.runningText(), QStringLiteral("1 running task"));

        // Active delegations of the folder count too, each with its own chats: a working one
        // whose worker is another running chat adds one task, not two; a finished one, or one of
        // another folder, adds none, and the chats of a finished one count as chats again.
        auto worker = openChat({greeting(), awaitEnd()});
        store_.add(std::make_unique<Lane>(QStringLiteral("L4"), core_.workspace, worker, Engine(Engine::claudeCode),
                                          core_.workspace.path, std::nullopt, std::nullopt, QStringLiteral("d")));
        core_.send(*worker, QStringLiteral("work"));
        QTRY_COMPARE_WITH_TIMEOUT(footer.running(), 2, 20000);
        const auto delegation = [&](const QString& id, DelegationStatus status, const QString& folder,
                                    const QString& workerLane) {
            Delegation made;
            made.id = id;
            made.title = id;
            made.workspacePath = folder;
            made.workerEngine = QStringLiteral("claude");
            made.reviewerEngine = QStringLiteral("codex");
            made.workerLaneId = workerLane;
            made.reviewerLaneId = QStringLiteral("R-") + id;
            made.status = status;
            made.createdAt = QDateTime::currentDateTimeUtc();
            return made;
        };
        QTemporaryDir delegationsDir;
        QFile file(delegationsDir.filePath(QStringLiteral("delegations.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(DelegationCoding::encodeList(
            {delegation(QStringLiteral("D1"), DelegationStatus::working, core_.workspace.path, QStringLiteral("L4")),
             delegation(QStringLiteral("D2"), DelegationStatus::merged, core_.workspace.path, QStringLiteral("L1")),
             delegation(QStringLiteral("D3"), DelegationStatus::reviewing, other.path, QStringLiteral("L3")),
             delegation(QStringLiteral("D4"), DelegationStatus::changesRequestedIn(2), core_.workspace.path,
                        QStringLiteral("gone"))}));
        file.close();
        {
            DelegationStore delegations(delegationsDir.path());
            QCOMPARE(delegations.delegations().size(), 4);
            footer.recount();
            QCOMPARE(footer.running(), 3);
            QCOMPARE(footer.runningText(), QStringLiteral("3 running tasks"));
        }
        footer.recount();
        QCOMPARE(footer.running(), 2);
        for (const QString& id :
             {QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("L4")})
            store_.take(id);
    }

    // The footer counts tool calls and the distinct files their edits changed as calls come
    // and change, without going over the transcript again.
    void footerCountsFollowTheCalls() {
        auto chat = pane({greeting(), awaitEnd()});
        ChatFooter& footer = *chat->pane->footer();
        QSignalSpy changed(&footer, &ChatFooter::changed);
        ThreadState& state = *chat->state;
        ToolCall edit{QStringLiteral("e1"), ToolCallKind::edit, QStringLiteral("a.cpp")};
        edit.status = ToolCallStatus::inProgress;
        state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral("Editing")},
                                       ThreadEvent::toolCallStarted{edit}});
        QCOMPARE(footer.counts(), QStringLiteral("1 tools · 0 files"));
        edit.status = ToolCallStatus::completed;
        edit.diffs = {{QStringLiteral("a.cpp"), QStringLiteral("x"), QStringLiteral("y")},
                      {QStringLiteral("b.cpp"), std::nullopt, QStringLiteral("z")}};
        state.apply(QList<ThreadEvent>{ThreadEvent::toolCallUpdated{edit}});
        QCOMPARE(footer.counts(), QStringLiteral("1 tools · 2 files"));
        // Streamed text changes no count and says nothing.
        const qsizetype said = changed.size();
        state.apply(QList<ThreadEvent>{ThreadEvent::messageDelta{QStringLiteral(" more")}});
        QCOMPARE(changed.size(), said);
        ToolCall again{QStringLiteral("e2"), ToolCallKind::edit, QStringLiteral("a.cpp")};
        again.diffs = {{QStringLiteral("a.cpp"), QStringLiteral("y"), QStringLiteral("w")}};
        ToolCall read{QStringLiteral("r1"), ToolCallKind::read, QStringLiteral("c.cpp")};
        read.diffs = {{QStringLiteral("c.cpp"), std::nullopt, QStringLiteral("not an edit")}};
        state.apply(QList<ThreadEvent>{ThreadEvent::toolCallStarted{again}, ThreadEvent::toolCallStarted{read}});
        QCOMPARE(footer.counts(), QStringLiteral("3 tools · 2 files"));
        // An update that changes a call's files replaces what it counted.
        edit.diffs = {{QStringLiteral("d.cpp"), std::nullopt, QStringLiteral("new")}};
        state.apply(QList<ThreadEvent>{ThreadEvent::toolCallUpdated{edit}});
        QCOMPARE(footer.counts(), QStringLiteral("3 tools · 2 files"));
        QCOMPARE(footer.counts(),
                 QStringLiteral("%1 tools · %2 files").arg(state.toolCallCount()).arg(state.filesEdited()));
        // A chat that takes the transcript over is counted afresh.
        auto next = openChat({greeting(), awaitEnd()});
        next->inheritTranscript(state);
        chat->pane->footer()->setState(next.get());
        QCOMPARE(footer.counts(), QStringLiteral("3 tools · 2 files"));
        next->apply(
            QList<ThreadEvent>{ThreadEvent::toolCallStarted{ToolCall{QStringLiteral("r2"), ToolCallKind::read}}});
        QCOMPARE(footer.counts(), QStringLiteral("4 tools · 2 files"));
    }
};

ORMIVA_TEST_MAIN(ChatPaneTest)
#include "chat_pane_test.moc"
