#include <QDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "agents/AgentJson.h"
#include "agents/AgentStore.h"
#include "coreclient/CoreClient.h"
#include "design/DropdownController.h"
#include "design/ToastCenter.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "lanes/LaneStore.h"
#include "markdown/MarkdownParts.h"
#include "routines/Routine.h"
#include "routines/RoutineJson.h"
#include "routines/RoutineStore.h"
#include "support/ChatLaneSupport.h"
#include "support/DrawnText.h"
#include "support/LaneStoreFixture.h"
#include "support/MainWindowRun.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"
#include "window/KelvaranApp.h"
#include "window/MainWindowState.h"

using namespace chatlanes;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// The Agents page in the real main window over real stores in a scratch data folder, with the
// scripted engines: the empty state, the new-agent sheet, an agent's page with its memory, and
// its chats started, opened in place and closed again, driven with the mouse and the keyboard.
class AgentsWindowTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtime_;
    TreeFixture folders_;
    std::unique_ptr<KelvaranApp> entry_;
    WorkspaceInfo alpha_;
    WorkspaceInfo beta_;

    QQuickWindow* window() const { return entry_->mainWindow(); }
    MainWindowState& state() const { return *entry_->windowState(); }
    LaneStore& store() const { return *entry_->laneStore(); }
    AgentStore& agents() const { return *entry_->agents(); }
    QString dataDir() const { return home_.filePath(QStringLiteral("data/Ormiva")); }

    QQuickItem* shown(const QString& name) const { return QmlScene::shownItem(window()->contentItem(), name); }
    QString text(const QString& name) const {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QString();
    }
    void click(const QString& name) const {
        QQuickItem* target = nullptr;
        QVERIFY2(QTest::qWaitFor([&] { return (target = shown(name)); }, 10000), qPrintable(name));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(target));
    }
    void clickMenuRow(const QString& title) const {
        QQuickItem* row = nullptr;
        QVERIFY2(QTest::qWaitFor([&] { return (row = QmlScene::menuEntry(window()->contentItem(), title)); }, 10000),
                 qPrintable(title));
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(row));
    }
    void type(const QString& keys) const { QmlScene::type(window(), keys); }
    bool layerPresented(const QString& name) const {
        QQuickItem* layer = QmlScene::findItems(window()->contentItem(), name).value(0);
        return layer && layer->property("isPresented").toBool();
    }
    // The window in both appearances, once the buttons have taken their colours.
    void screenshots(const QString& name) const {
        const QDir output(QString::fromStdString(ORMIVA_TEST_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        for (const QString appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            entry_->settings()->setAppearance(appearance);
            QTRY_VERIFY(QmlScene::fillsSettled(window()->contentItem()));
            QVERIFY(window()->grabWindow().save(output.filePath(name + QLatin1Char('-') + appearance + ".png")));
        }
        entry_->settings()->setAppearance(QStringLiteral("dark"));
    }
    Agent addAgent(const QString& name, const QString& engine, const std::optional<QString>& home) const {
        Agent agent = Agent::create(name, QStringLiteral("Keeps the **release notes**."), engine, std::nullopt, home);
        agents().add(agent);
        return agent;
    }
    QString memoryFile(const Agent& agent) const { return *agents().memoryPath(agent); }
    // The agent's chats that are not archived.
    QList<Lane*> chatsOf(const Agent& agent) const {
        QList<Lane*> chats;
        for (Lane* lane : store().allLanes())
            if (lane->agentId == agent.id && !lane->archived()) chats.append(lane);
        return chats;
    }
    void openAgentsPage() {
        click(QStringLiteral("modeAgent"));
        QCOMPARE(store().mode(), LaneStore::AppMode::agent);
    }
    // Types into the memory editing mode of the page shown.
    void typeMemory(const QString& text) {
        click(QStringLiteral("editMemory"));
        QTRY_VERIFY(shown(QStringLiteral("memoryText")) && shown(QStringLiteral("memoryText"))->hasActiveFocus());
        type(text);
    }

private slots:
    void initTestCase() {
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        useScriptedClaudeEngine();
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        folders_.folder(QStringLiteral("alpha"));
        folders_.folder(QStringLiteral("beta"));
    }

    void init() {
        QFile::remove(dataDir() + QStringLiteral("/layout.json"));
        QDir(dataDir() + QStringLiteral("/agents")).removeRecursively();
        startMainWindow(entry_);
        CoreClient& client = *entry_->coreClient();
        const std::optional<WorkspaceInfo> alpha = openWorkspaceNow(client, folders_.path(QStringLiteral("alpha")));
        const std::optional<WorkspaceInfo> beta = openWorkspaceNow(client, folders_.path(QStringLiteral("beta")));
        QVERIFY(alpha && beta);
        alpha_ = *alpha;
        beta_ = *beta;
        store().setSelectedWorkspaceId(alpha_.id);
        QTRY_VERIFY_WITH_TIMEOUT(client.engines().size() >= 2, 60000);
    }

    void cleanup() {
        if (entry_)
            for (Lane* lane : store().allLanes()) store().remove(*lane);
        entry_.reset();
    }

    // No agent: the invitation; its button opens the sheet, which creates the agent from what
    // was typed (the name trimmed, the brief as typed) in the chosen engine and home folder,
    // gives it its memory file and selects it. Escape with the Model list open closes only the
    // list; Cancel and Escape close the sheet without storing anything.
    void theSheetCreatesAnAgent() {
        openAgentsPage();
        QTRY_VERIFY(shown(QStringLiteral("agentsEmpty")));
        QVERIFY(QmlScene::showsText(shown(QStringLiteral("agentsEmpty")),
                                    QStringLiteral("Give an agent a name and a brief")));
        screenshots(QStringLiteral("agents-empty"));

        click(QStringLiteral("newAgentButton"));
        QVERIFY(layerPresented(QStringLiteral("newAgentLayer")));
        QTRY_VERIFY(shown(QStringLiteral("agentNameField")) &&
                    shown(QStringLiteral("agentNameField"))->hasActiveFocus());
        QVERIFY(!shown(QStringLiteral("createAgent"))->isEnabled());
        type(QStringLiteral("  \t"));
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(agents().agents().isEmpty());
        QVERIFY(!shown(QStringLiteral("createAgent"))->isEnabled());
        type(QStringLiteral("Release notes writer "));
        QVERIFY(shown(QStringLiteral("createAgent"))->isEnabled());

        // Claude Code comes first and is chosen; its models are offered, the default first.
        QVERIFY(shown(QStringLiteral("agentEngine:claude"))->property("selected").toBool());
        QVERIFY(!shown(QStringLiteral("agentEngine:codex"))->property("selected").toBool());
        QVERIFY(QmlScene::showsText(shown(QStringLiteral("agentModelField")), QStringLiteral("Engine default")));
        click(QStringLiteral("agentModelMenu"));
        clickMenuRow(QStringLiteral("Sonnet"));
        QTRY_VERIFY(QmlScene::showsText(shown(QStringLiteral("agentModelField")), QStringLiteral("Sonnet")));
        click(QStringLiteral("agentModelMenu"));
        QVERIFY(QmlScene::menuEntry(window()->contentItem(), QStringLiteral("Engine default")));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!QmlScene::menuEntry(window()->contentItem(), QStringLiteral("Engine default")));
        QVERIFY(state().showNewAgent());

        // Another engine drops the model; an engine without a model table has no Model field.
        click(QStringLiteral("agentEngine:codex"));
        QTRY_VERIFY(QmlScene::showsText(shown(QStringLiteral("agentModelField")), QStringLiteral("Engine default")));
        click(QStringLiteral("agentEngine:claude"));

        // The first folder is the home folder until another is chosen.
        QVERIFY(shown(QStringLiteral("agentHome:") + alpha_.path)->property("selected").toBool());
        click(QStringLiteral("agentHome:") + beta_.path);
        QVERIFY(shown(QStringLiteral("agentHome:") + beta_.path)->property("selected").toBool());
        QVERIFY(!shown(QStringLiteral("agentHome:") + alpha_.path)->property("selected").toBool());

        // Return in the brief breaks the line.
        click(QStringLiteral("agentBriefField"));
        type(QStringLiteral("Writes the notes."));
        QTest::keyClick(window(), Qt::Key_Return);
        type(QStringLiteral("Plain words. "));
        QVERIFY(agents().agents().isEmpty());
        screenshots(QStringLiteral("agents-new-agent-sheet"));

        click(QStringLiteral("createAgent"));
        QTRY_VERIFY(!state().showNewAgent());
        QCOMPARE(agents().agents().size(), 1);
        const Agent made = agents().agents().first();
        QCOMPARE(made.name, QStringLiteral("Release notes writer"));
        QCOMPARE(made.brief, QStringLiteral("Writes the notes.\nPlain words. "));
        QCOMPARE(made.engine, QStringLiteral("claude"));
        QCOMPARE(made.model, std::nullopt);
        QCOMPARE(made.homePath, std::optional<QString>(beta_.path));
        QCOMPARE(agents().selectedAgentId(), std::optional<QString>(made.id));
        QVERIFY(readAll(dataDir() + QStringLiteral("/agents/agents.json")).contains("Release notes writer"));
        QVERIFY(readAll(memoryFile(made)).startsWith("# Memory for Release notes writer"));
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Release notes writer"));

        // Each showing starts empty; Escape and Cancel store nothing.
        CommandBus::shared().post(QLatin1String(CommandBus::newAgent));
        QTRY_VERIFY(shown(QStringLiteral("agentNameField")) &&
                    shown(QStringLiteral("agentNameField"))->hasActiveFocus());
        QCOMPARE(text(QStringLiteral("agentNameField")), QString());
        type(QStringLiteral("Second"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QVERIFY(!state().showNewAgent());
        CommandBus::shared().post(QLatin1String(CommandBus::newAgent));
        QTRY_VERIFY(shown(QStringLiteral("cancelNewAgent")));
        QCOMPARE(text(QStringLiteral("agentNameField")), QString());
        click(QStringLiteral("cancelNewAgent"));
        QVERIFY(!state().showNewAgent());
        QCOMPARE(agents().agents().size(), 1);
    }

    // "New chat" right after typing in the memory: the typed memory is written first and
    // reaches the engine in its system prompt, with the tools' endpoint and tool form; the chat
    // runs in the agent's home folder, not the selected one, is titled after the agent and opens
    // in place. "Back to agent page" returns to where the page was (the memory editing mode).
    void aNewChatCarriesTheMemoryJustTyped_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("claude") << QStringLiteral("claude");
        QTest::newRow("codex") << QStringLiteral("codex");
    }
    void aNewChatCarriesTheMemoryJustTyped() {
        QFETCH(QString, engine);
        const bool claude = engine == QLatin1String("claude");
        QFile::remove(beta_.path + QStringLiteral("/args.json"));
        QFile::remove(beta_.path + QStringLiteral("/received.log"));
        writeScript(beta_.path, claude ? claudeAnswers({}) : codexStarts());
        const Agent agent = addAgent(QStringLiteral("Ada"), engine, beta_.path);
        openAgentsPage();
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Ada"));
        QTRY_VERIFY(shown(QStringLiteral("noChats")));
        if (claude) screenshots(QStringLiteral("agents-overview"));

        typeMemory(QStringLiteral("- Prefers tabs."));
        if (claude) screenshots(QStringLiteral("agents-memory-editing"));
        click(QStringLiteral("newAgentChat"));

        QCOMPARE(chatsOf(agent).size(), 1);
        Lane* chat = chatsOf(agent).first();
        QCOMPARE(chat->title(), QStringLiteral("Chat with Ada"));
        QCOMPARE(chat->cwd(), beta_.path);
        QCOMPARE(chat->workspace().id, beta_.id);
        QVERIFY(!chat->worktreePath());
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(chat->id()));
        QCOMPARE(store().mode(), LaneStore::AppMode::agent);
        QVERIFY(readAll(memoryFile(agent)).contains("- Prefers tabs."));
        QTRY_VERIFY(shown(QStringLiteral("agentChat")));
        QVERIFY(!shown(QStringLiteral("chatError")));

        if (claude) {
            QTRY_VERIFY_WITH_TIMEOUT(!engineArguments(beta_.path).isEmpty(), 30000);
            const QStringList arguments = engineArguments(beta_.path);
            const QString prompt = argumentAfter(arguments, QStringLiteral("--append-system-prompt"));
            QVERIFY(prompt.contains(QStringLiteral("- Prefers tabs.")));
            QVERIFY(prompt.contains(QStringLiteral("You are \"Ada\", a named agent")));
            QVERIFY(prompt.contains(QStringLiteral("Use the `delegate` tool")));
            QVERIFY(!prompt.contains(QStringLiteral("{{kelvaran-tools}}")));
            QVERIFY(readAll(argumentAfter(arguments, QStringLiteral("--mcp-config"))).contains("http://127.0.0.1:"));
            screenshots(QStringLiteral("agents-chat-open"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(receivedLines(beta_.path).contains(QStringLiteral("developerInstructions")),
                                     30000);
            QString instructions;
            for (const QString& line : receivedLines(beta_.path).split(QLatin1Char('\n'))) {
                const nlohmann::json message = nlohmann::json::parse(line.toStdString(), nullptr, false);
                if (message.is_object() && message.contains("params") && message["params"].is_object() &&
                    message["params"].contains("developerInstructions"))
                    instructions = QString::fromStdString(message["params"].value("developerInstructions", ""));
            }
            QVERIFY(instructions.contains(QStringLiteral("- Prefers tabs.")));
            QVERIFY(instructions.contains(QStringLiteral("Use the `delegate` tool")));
            QVERIFY(
                engineArguments(beta_.path).join(QLatin1Char(' ')).contains(QStringLiteral("mcp_servers.ormiva.url=")));
        }

        // Back: the page as it was, in its memory editing mode; "Done" shows the chat listed.
        click(QStringLiteral("backToAgent"));
        QTRY_VERIFY(shown(QStringLiteral("memoryEditing")));
        QCOMPARE(store().focusedLaneId(), std::nullopt);
        click(QStringLiteral("memoryDone"));
        QTRY_VERIFY(shown(QStringLiteral("agentChatRow")));
        QCOMPARE(text(QStringLiteral("agentChatTitle")), QStringLiteral("Chat with Ada"));
        QCOMPARE(shown(QStringLiteral("chatCount"))->property("count").toInt(), 1);
        click(QStringLiteral("agentChatRow"));
        QTRY_VERIFY(shown(QStringLiteral("agentChat")));
        QCOMPARE(store().focusedLaneId(), std::optional<QString>(chat->id()));
    }

    // A chat that does not start shows the page's error line (the reason comes as the window's
    // error toast); the next start that works clears it. Without an open folder the folder panel
    // is asked for and no error line appears.
    void aFailedStartShowsTheErrorLine() {
        Agent agent = addAgent(QStringLiteral("Muse"), QStringLiteral("muse"), std::nullopt);
        openAgentsPage();
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Muse"));
        click(QStringLiteral("newAgentChat"));
        QTRY_COMPARE(text(QStringLiteral("chatError")),
                     QStringLiteral("Could not start the agent chat. Check that its engine is available"));
        QVERIFY(chatsOf(agent).isEmpty());
        screenshots(QStringLiteral("agents-chat-error"));

        writeScript(alpha_.path, claudeAnswers({}));
        agent.engine = QStringLiteral("claude");
        agents().update(agent);
        click(QStringLiteral("newAgentChat"));
        QTRY_VERIFY(shown(QStringLiteral("agentChat")));
        QCOMPARE(chatsOf(agent).first()->cwd(), alpha_.path);
        click(QStringLiteral("backToAgent"));
        QTRY_VERIFY(shown(QStringLiteral("agentOverview")));
        QVERIFY(!shown(QStringLiteral("chatError")));

        for (Lane* lane : store().allLanes()) store().remove(*lane);
        QSignalSpy chooser(&state(), &MainWindowState::workspaceChooserRequested);
        entry_->coreClient()->closeWorkspace(alpha_.id);
        entry_->coreClient()->closeWorkspace(beta_.id);
        QTRY_VERIFY(entry_->coreClient()->workspaces().isEmpty());
        click(QStringLiteral("newAgentChat"));
        QTRY_COMPARE(chooser.size(), 1);
        QVERIFY(!shown(QStringLiteral("chatError")));
        QObject* panel = window()->findChild<QObject*>(QStringLiteral("workspaceChooser"));
        QVERIFY(panel);
        QMetaObject::invokeMethod(panel, "reject");
    }

    // Memory typed within the delayed save's 0.8 s is written when the page goes: another
    // agent chosen in the sidebar, Agent mode left, the application quitting.
    void aPendingMemoryEditSurvivesThePage() {
        const Agent ada = addAgent(QStringLiteral("Ada"), QStringLiteral("claude"), std::nullopt);
        const Agent bo = addAgent(QStringLiteral("Bo"), QStringLiteral("claude"), std::nullopt);
        agents().setSelectedAgentId(ada.id);
        openAgentsPage();
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Ada"));
        typeMemory(QStringLiteral("- Ada's note"));
        QQuickItem* boRow = nullptr;
        for (QQuickItem* name : QmlScene::findItems(window()->contentItem(), QStringLiteral("agentName")))
            if (name->isVisible() && name->property("text").toString() == QLatin1String("Bo")) boRow = name;
        QVERIFY(boRow);
        QTest::mouseClick(window(), Qt::LeftButton, {}, QmlScene::centre(boRow));
        QTRY_COMPARE(agents().selectedAgentId(), std::optional<QString>(bo.id));
        // The page's delayed save goes with it; only the page's own last save can write this.
        QTRY_VERIFY(readAll(memoryFile(ada)).contains("- Ada's note"));
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Bo"));

        typeMemory(QStringLiteral("- Bo's note"));
        click(QStringLiteral("modeCode"));
        QTRY_VERIFY(readAll(memoryFile(bo)).contains("- Bo's note"));

        openAgentsPage();
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Bo"));
        QTRY_VERIFY(
            QmlScene::showsText(shown(QStringLiteral("memoryEditor")), QString::fromUtf8(readAll(memoryFile(bo)))));
        typeMemory(QStringLiteral("- said at the end"));
        const QString file = memoryFile(bo);
        entry_.reset();
        QVERIFY(readAll(file).contains("- said at the end"));
    }

    // Deleting an agent takes one road from its page and from the sidebar: both say how many
    // routines go with it, its chats stay as ordinary chats (listed in Chat mode), and its routines
    // are deleted, while another agent's stay.
    void deletingAnAgentFreesItsChatsAndDeletesItsRoutines_data() {
        QTest::addColumn<bool>("fromSidebar");
        QTest::newRow("agent page") << false;
        QTest::newRow("sidebar") << true;
    }
    void deletingAnAgentFreesItsChatsAndDeletesItsRoutines() {
        QFETCH(bool, fromSidebar);
        const Agent ada = addAgent(QStringLiteral("Ada"), QStringLiteral("claude"), std::nullopt);
        const Agent bo = addAgent(QStringLiteral("Bo"), QStringLiteral("claude"), std::nullopt);
        RoutineStore& routines = *entry_->routines();
        QList<Routine> made;
        for (const auto& [agent, name] :
             {std::pair{ada, QStringLiteral("Digest")}, std::pair{ada, QStringLiteral("Triage")},
              std::pair{bo, QStringLiteral("Backup")}}) {
            Routine routine = Routine::make(agent.id);
            routine.name = name;
            routine.prompt = QStringLiteral("Go");
            routine.cadence.value = Routine::Hourly{};
            made.append(routine);
        }
        routines.setDefinitions(made);
        routines.save();
        auto lane = makeLane(Lane::Kind::thread, alpha_, QStringLiteral("Ada's notes"), Engine(Engine::claudeCode));
        lane->agentId = ada.id;
        Lane& chat = *lane;
        store().add(std::move(lane));
        agents().setSelectedAgentId(ada.id);
        openAgentsPage();
        QTRY_COMPARE(text(QStringLiteral("agentPageName")), QStringLiteral("Ada"));

        if (fromSidebar) {
            QQuickItem* row = nullptr;
            for (QQuickItem* name : QmlScene::findItems(window()->contentItem(), QStringLiteral("agentName")))
                if (name->isVisible() && name->property("text").toString() == QLatin1String("Ada")) row = name;
            QVERIFY(row);
            QTest::mouseClick(window(), Qt::RightButton, {}, QmlScene::centre(row));
            clickMenuRow(QStringLiteral("Delete agent and its 2 routines"));
            // The row asks the page's question first; the agent stays until it is answered.
            QTRY_COMPARE(text(QStringLiteral("confirmClose")), QStringLiteral("Delete agent and its 2 routines?"));
            QVERIFY(QQuickTest::qWaitForPolish(window(), 10000));
            QCOMPARE(agents().agents().size(), 2);
            click(QStringLiteral("confirmClose"));
        } else {
            click(QStringLiteral("agentOptions"));
            clickMenuRow(QStringLiteral("Delete agent"));
            QTRY_VERIFY(shown(QStringLiteral("deleteConfirmation")));
            QTRY_VERIFY(QmlScene::showsText(shown(QStringLiteral("deleteConfirmation")),
                                            QStringLiteral("Delete agent and its 2 routines?")));
            screenshots(QStringLiteral("agents-delete-confirmation"));
            click(QStringLiteral("destructiveButton"));
        }
        QTRY_COMPARE(agents().agents().size(), 1);
        QCOMPARE(agents().agents().first().id, bo.id);
        QCOMPARE(chat.agentId, std::nullopt);
        QCOMPARE(routines.definitions().size(), 1);
        QCOMPARE(routines.definitions().first().agentId, bo.id);
        const QList<Routine> saved = RoutineJson::decodeList(readAll(routines.filePath()));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().name, QStringLiteral("Backup"));

        click(QStringLiteral("modeChat"));
        QTRY_VERIFY(QmlScene::showsText(window()->contentItem(), QStringLiteral("Ada's notes")));
    }

    // An agents.json that no longer reads is set aside at start: the page says where it went
    // instead of looking as if there never were agents, and a toast says so once at start.
    void aDamagedAgentsFileIsToldWhereItWent() {
        entry_.reset();
        const QString file = dataDir() + QStringLiteral("/agents/agents.json");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        const QByteArray damaged = QByteArrayLiteral("[{\"id\": \"A1\", \"name\": ");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(damaged);
        }
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        startMainWindow(entry_);
        const QString keptAs = agents().keptAs();
        QVERIFY(keptAs.startsWith(file + QStringLiteral(".unreadable-")));
        QCOMPARE(readAll(keptAs), damaged);

        openAgentsPage();
        QTRY_VERIFY(shown(QStringLiteral("agentsEmpty")));
        QTRY_VERIFY(shown(QStringLiteral("agentsErrorText")));
        const QString told = text(QStringLiteral("agentsErrorText"));
        QVERIFY2(told.startsWith(QStringLiteral("Could not read agents.json (")), qPrintable(told));
        QVERIFY2(told.endsWith(QStringLiteral("It was kept as ") + keptAs + QLatin1Char('.')), qPrintable(told));
        QList<ToastCenter::Toast> toasts;
        for (const QList<QVariant>& post : posted)
            if (post.at(0).toString() == QLatin1String(CommandBus::toast))
                if (const auto toast = post.at(1).value<ToastCenter::Toast>();
                    toast.title == QLatin1String("Could not read agents.json"))
                    toasts.append(toast);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().body, QStringLiteral("Kept as ") + QFileInfo(keptAs).fileName());
        QCOMPARE(toasts.first().kind, ToastCenter::Toast::Kind::error);
        screenshots(QStringLiteral("agents-page-damaged-file"));

        // A new agent is saved into a fresh file; the kept one stays as it was.
        addAgent(QStringLiteral("Ada"), QStringLiteral("claude"), std::nullopt);
        QCOMPARE(AgentJson::decode(readAll(file)).size(), 1);
        QCOMPARE(readAll(keptAs), damaged);
    }

    // An agents.json holding an agent with a name of ten megabytes and a brief of one: the name is
    // cut to what an agent keeps, which is said once, and the brief shows at once in Agent mode,
    // as parts of which only those in view are made. Taken to its end, by the list or by the user
    // dragging its scroll bar down, the box is full of text down to the brief's last line, and
    // stays full a wheel notch back up.
    void aMegabyteBriefShowsInParts_data() {
        QTest::addColumn<bool>("byScrollBar");
        QTest::newRow("list") << false;
        QTest::newRow("scroll bar") << true;
    }
    void aMegabyteBriefShowsInParts() {
        QFETCH(bool, byScrollBar);
        entry_.reset();
        QString brief = QStringLiteral("# Release duty\n\n");
        for (int i = 0; brief.size() < 1000 * 1000; ++i)
            brief += QStringLiteral("- Check item %1 of the release list before tagging.\n").arg(i);
        const QString lastLine = brief.trimmed().section(QLatin1Char('\n'), -1).mid(2);
        const Agent stored = Agent::create(QStringLiteral("Nightly").repeated(10 * 1000 * 1000 / 7), brief,
                                           QStringLiteral("claude"), std::nullopt, std::nullopt);
        const QString file = dataDir() + QStringLiteral("/agents/agents.json");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(AgentJson::encode({stored}));
        }
        QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
        startMainWindow(entry_);
        QCOMPARE(agents().agents().size(), 1);
        QCOMPARE(agents().agents().first().name, stored.name.left(Agent::nameLimit));
        QCOMPARE(agents().agents().first().brief, brief);
        QStringList toasts;
        for (const QList<QVariant>& post : posted)
            if (post.at(0).toString() == QLatin1String(CommandBus::toast))
                toasts.append(post.at(1).value<ToastCenter::Toast>().title);
        QCOMPARE(toasts, QStringList{QStringLiteral("Texts in agents.json were cut")});

        openAgentsPage();
        QTRY_VERIFY(shown(QStringLiteral("briefView")));
        QQuickItem* view = shown(QStringLiteral("briefView"));
        const int parts = int(MarkdownParts::split(brief).size());
        // The first parts show at once; the rest are cut a batch per pass of the event loop.
        QTRY_COMPARE(view->property("count").toInt(), parts);
        QVERIFY(parts > 100);
        const auto made = [&] { return view->property("contentItem").value<QQuickItem*>()->childItems().size(); };
        QVERIFY2(made() < 10, qPrintable(QString::number(made())));
        QTRY_VERIFY(text(QStringLiteral("agentsErrorText")).contains(QStringLiteral("now cut: the name of Nightly")));
        screenshots(QStringLiteral("agents-page-megabyte-brief"));

        // Scrolled to its end, the list makes the last parts and only those.
        const auto showsLastLine = [&] {
            const QList<QQuickItem*> shownParts = view->property("contentItem").value<QQuickItem*>()->childItems();
            return std::any_of(shownParts.begin(), shownParts.end(), [&](QQuickItem* part) {
                return part->isVisible() && part->property("text").toString().contains(lastLine);
            });
        };
        QVERIFY(!showsLastLine());
        if (byScrollBar) {
            QQuickItem* bar = nullptr;
            for (QQuickItem* child : view->childItems())
                if (child->inherits("QQuickScrollBar")) bar = child;
            QVERIFY(bar);
            const QPointF from = QmlScene::centre(bar->property("contentItem").value<QQuickItem*>());
            const QPointF to = bar->mapToScene(QPointF(bar->width() / 2, bar->height() + 40));
            QTest::mousePress(window(), Qt::LeftButton, {}, from.toPoint());
            for (int step = 1; step <= 8; ++step) QTest::mouseMove(window(), (from + (to - from) * step / 8).toPoint());
            QTest::mouseRelease(window(), Qt::LeftButton, {}, to.toPoint());
        } else {
            QMetaObject::invokeMethod(view, "positionViewAtEnd");
        }
        QTRY_VERIFY2(showsLastLine(), qPrintable(lastLine));
        // The box is full: the parts made cover it from top to bottom, and the lines a box's height
        // above the last are drawn in it.
        const QRectF box = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        const int lastItem = lastLine.section(QLatin1Char(' '), 2, 2).toInt();
        const auto filled = [&] {
            QList<QQuickItem*> shownParts;
            for (QQuickItem* part : view->property("contentItem").value<QQuickItem*>()->childItems())
                if (part->isVisible() && !part->property("text").toString().isEmpty()) shownParts.append(part);
            std::sort(shownParts.begin(), shownParts.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
            const qreal top = view->property("contentY").toReal();
            qreal reached = top;
            for (QQuickItem* part : shownParts)
                if (part->y() <= reached + view->property("spacing").toReal() + 1)
                    reached = std::max(reached, part->y() + part->height());
            return reached >= top + view->height() - 1;
        };
        const auto drawn = [&](int item) {
            return DrawnText::drawnIn(window()->contentItem(), QStringLiteral("Check item %1 of").arg(item), box);
        };
        QTRY_VERIFY(QmlScene::fillsSettled(window()->contentItem()));
        screenshots(QStringLiteral("agents-page-megabyte-brief-end"));
        QVERIFY(filled());
        for (const int above : {1, 8, 14}) QVERIFY2(drawn(lastItem - above), qPrintable(QString::number(above)));
        QVERIFY2(made() < 10, qPrintable(QString::number(made())));

        // A notch back up, the box is still full and the last parts are still drawn in it.
        const QPointF at = box.center();
        QWheelEvent wheel(at, window()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        const qreal endY = view->property("contentY").toReal();
        QCoreApplication::sendEvent(window(), &wheel);
        QTRY_VERIFY(view->property("contentY").toReal() < endY && !view->property("moving").toBool());
        QTRY_VERIFY(QmlScene::fillsSettled(window()->contentItem()));
        QVERIFY(filled());
        QVERIFY(drawn(lastItem - 16));
        screenshots(QStringLiteral("agents-page-megabyte-brief-end-up"));
    }
};

ORMIVA_TEST_MAIN(AgentsWindowTest)
#include "agents_window_test.moc"
