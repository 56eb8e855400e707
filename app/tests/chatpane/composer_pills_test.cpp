/*
 * Checks the pills under the chat input by building ComposerPills over a thread state, a fixture
 * lane, a recording store and a core client. A test reads a pill, chooses an item by pill name and
 * index, then looks for the effect in the store's call list, the lane, the thread state or the
 * client's last error. The client and the store are shared by the whole class, while chat() makes
 * a new state, lane and pill set. The environment has to be set before the client is created, and
 * init() empties the call list so that a test sees its own calls.
 */
#include <QtTest>

#include "chatpane/ComposerPills.h"
#include "chatstate/ThreadState.h"
#include "coreclient/CoreClient.h"
#include "engines/EngineModelLabel.h"
#include "support/ChatTestSupport.h"
#include "support/ComposerFixture.h"
#include "support/ScratchHome.h"
#include "support/TestRegistry.h"

namespace {

// Dividers are kept as "---", so a position in this list is also the index that choose() takes: in
// the effort menu "Extra high" stands at 5 because the divider fills 1.
QStringList titles(const ComposerPills::Pill& pill) {
    QStringList list;
    for (const DropdownItem& item : pill.items) list << (item.divider ? QStringLiteral("---") : item.title);
    return list;
}

// Returns a list and not one title, so a comparison fails when nothing is checked as well as when
// two items are.
QStringList checked(const ComposerPills::Pill& pill) {
    QStringList list;
    for (const DropdownItem& item : pill.items) {
        if (item.checked) list << item.title;
    }
    return list;
}

}  // namespace

// The pills of a chat on a real core client whose Claude engine is the scripted
// fixture; Codex is found as well, and Kimi, which runs only as a terminal program.
class ComposerPillsTest : public QObject {
    Q_OBJECT

    ScratchHome home_;
    QTemporaryDir runtimeDir_;
    QTemporaryDir dataDir_;
    QTemporaryDir workspaceDir_;
    // Created in initTestCase() once the environment is ready, and dropped in cleanupTestCase()
    // while the directories above still exist.
    std::unique_ptr<CoreClient> client_;
    WorkspaceInfo workspace_;
    // Shared by the chats of all tests; a chat holds no call list of its own.
    RecordingLaneStore store_;

    // The pills are built on the state and on a reference to the lane. The lane lives on the heap
    // so that its address holds when a Chat is moved, and the member order destroys the pills
    // first.
    struct Chat {
        std::shared_ptr<ThreadState> state;
        std::unique_ptr<FixtureLane> lane;
        std::unique_ptr<ComposerPills> pills;
    };

    // Without a gitRoot the chat counts as outside a repository, which hides the working directory
    // pill.
    Chat chat(Engine engine, std::optional<QString> gitRoot = std::nullopt) {
        ThreadConfig config;
        config.workspaceId = workspace_.id;
        config.engine = engine;
        config.cwd = workspace_.path;
        Chat made;
        made.lane = std::make_unique<FixtureLane>();
        made.lane->workspaceValue = workspace_;
        // Changes the lane's copy, so workspace_ stays as opened for the next chat. It must happen
        // before the state is built, because the state is given this value too.
        made.lane->workspaceValue.gitRoot = gitRoot;
        made.lane->engineValue = engine;
        made.state = std::make_shared<ThreadState>(config, made.lane->workspaceValue);
        made.pills = std::make_unique<ComposerPills>(made.state, *made.lane, store_, *client_);
        return made;
    }

private slots:
    void initTestCase() {
        // The variables are set before the client is constructed, so whatever it reads from the
        // environment while starting is already the test's.
        qputenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit());
        useScriptedClaudeEngine();
        // /bin/true exists and can be executed, which is enough for an engine to be found; it
        // exits at once and could not hold a conversation.
        qputenv("QV_ENGINE_BINARY_CODEX", "/bin/true");
        qputenv("QV_ENGINE_BINARY_KIMI", "/bin/true");
        client_ = std::make_unique<CoreClient>(dataDir_.path());
        const std::optional<WorkspaceInfo> opened = openWorkspaceNow(*client_, workspaceDir_.path());
        QVERIFY(opened);
        workspace_ = *opened;
        // The engine list may still be empty after construction. This runs the event loop until it
        // fills, as enginePill() compares the engines on offer.
        QTRY_VERIFY_WITH_TIMEOUT(!client_->engines().isEmpty(), 30000);
    }
    void init() { store_.calls.clear(); }
    void cleanupTestCase() { client_.reset(); }

    // Only engines that can hold a chat are offered; choosing the chat's own engine
    // does nothing, another restarts the chat on it.
    void enginePill() {
        Chat c = chat(Engine::claudeCode);
        // A copy of the pill as first drawn; its item ids are compared further down with those of
        // a later drawing.
        const ComposerPills::Pill pill = *c.pills->enginePill();
        QCOMPARE(pill.label,
                 (ComposerPill{QStringLiteral("brand:claude"), QStringLiteral("Claude Code"), true, true, false}));
        QCOMPARE(titles(pill), (QStringList{QStringLiteral("Claude Code"), QStringLiteral("Codex")}));
        QCOMPARE(checked(pill), QStringList{QStringLiteral("Claude Code")});
        QCOMPARE(pill.items.at(1).symbol, std::optional<QString>(QStringLiteral("brand:openai")));
        QCOMPARE(pill.menuWidth, 240.0);
        QCOMPARE(pill.header, QStringLiteral("Engine"));
        QVERIFY(!pill.disabled);

        // Index 0 is the engine the chat already has and must leave the call list empty. Index 1
        // is Codex, and the "keep" words show that model, effort and mode are passed on as
        // unchanged.
        c.pills->choose(QStringLiteral("engine"), 0);
        QCOMPARE(store_.calls, QStringList());
        c.pills->choose(QStringLiteral("engine"), 1);
        QCOMPARE(store_.calls, QStringList{QStringLiteral("restart engine=1 model=keep effort=keep mode=keep")});

        // Ids are made afresh at every drawing.
        QVERIFY(c.pills->enginePill()->items.at(0).id != pill.items.at(0).id);

        c.pills->setMovingToWorktree(true);
        QVERIFY(c.pills->enginePill()->disabled);
    }

    // Shown until the first user message, only in a git repository and only without a
    // worktree; choosing records the wish on the lane.
    void workingDirectoryPill() {
        QVERIFY(!chat(Engine::claudeCode).pills->workingDirectoryPill());

        // The gitRoot given here is what makes the pill appear; no repository is created in the
        // directory.
        Chat c = chat(Engine::claudeCode, workspace_.path);
        ComposerPills::Pill pill = *c.pills->workingDirectoryPill();
        QCOMPARE(pill.label, (ComposerPill{QStringLiteral("folder"), QStringLiteral("Shared checkout"), true}));
        QCOMPARE(titles(pill), (QStringList{QStringLiteral("Shared checkout"), QStringLiteral("Own worktree")}));
        QCOMPARE(checked(pill), QStringList{QStringLiteral("Shared checkout")});
        QCOMPARE(pill.items.at(1).detail,
                 std::optional<QString>(QStringLiteral("Branch named from your first message, under .qv/worktrees")));

        // The spy is attached before the choice, so the count of 1 covers exactly the change from
        // the shared checkout to the worktree.
        QSignalSpy changed(c.pills.get(), &ComposerPills::workingDirectoryChanged);
        c.pills->choose(QStringLiteral("workingDirectory"), 1);
        QVERIFY(c.lane->wants);
        QCOMPARE(changed.count(), 1);
        // The pill read earlier is a copy and would still show the shared checkout, so it has to
        // be fetched again.
        pill = *c.pills->workingDirectoryPill();
        QCOMPARE(pill.label,
                 (ComposerPill{QStringLiteral("arrow.triangle.branch"), QStringLiteral("Own worktree"), true}));
        QCOMPARE(checked(pill), QStringList{QStringLiteral("Own worktree")});

        c.state->apply(ThreadEvent(ThreadEvent::userMessage{QStringLiteral("hello")}), true);
        QVERIFY(!c.pills->workingDirectoryPill());

        // A new chat without a user message, so that the lane's worktree is the only reason left
        // for the pill to be missing.
        Chat moved = chat(Engine::claudeCode, workspace_.path);
        moved.lane->worktree = workspace_.path + QStringLiteral("/.qv/worktrees/x");
        QVERIFY(!moved.pills->workingDirectoryPill());
    }

    // A streamed answer changes the transcript many times a second; no pill is rebuilt
    // for it, and a Codex chat does not reread its config.toml. A pill is rebuilt, alone,
    // when what it shows changes.
    void streamingRebuildsNoPill() {
        QTemporaryDir codexHome;
        // qgetenv() gives an empty array for an unset variable, which is why the end of the test
        // unsets CODEX_HOME when this is empty.
        const QByteArray previousCodexHome = qgetenv("CODEX_HOME");
        qputenv("CODEX_HOME", codexHome.path().toLocal8Bit());
        // Truncating replaces the earlier model line. The file is closed when the lambda returns,
        // so the new text is on disk before the pills can look at it.
        const auto configure = [&](const char* model) {
            QFile config(codexHome.filePath(QStringLiteral("config.toml")));
            QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            config.write(QByteArray("model = \"") + model + "\"\n");
        };
        configure("gpt-5-codex");
        Chat c = chat(Engine::codex, workspace_.path);
        // Reads the pill through its property, which keeps the map built last. Calling
        // enginePill() and its like would make new item ids and hide whether a rebuild had taken
        // place.
        const auto shown = [&](const char* pill) { return c.pills->property(pill).toMap(); };
        QCOMPARE(shown("model").value(QStringLiteral("text")).toString(), QStringLiteral("Default · GPT-5 Codex"));
        const QVariantMap workingDirectory = shown("workingDirectory");
        QVERIFY(workingDirectory.value(QStringLiteral("shown")).toBool());

        // One spy for each signal, in the order engine, working directory, model, effort,
        // permissions; the positions in counts() follow it. They are held by pointer because a
        // QSignalSpy cannot be copied or moved.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (auto signal :
             {&ComposerPills::engineChanged, &ComposerPills::workingDirectoryChanged, &ComposerPills::modelChanged,
              &ComposerPills::effortChanged, &ComposerPills::permissionsChanged})
            spies.push_back(std::make_unique<QSignalSpy>(c.pills.get(), signal));
        const auto counts = [&] {
            QList<int> list;
            for (const auto& spy : spies) list.append(int(spy->count()));
            return list;
        };

        // Changed behind the pills' back: if one of the 100 events below caused a reread, the
        // label would turn to GPT-5 mini and the third count would rise.
        configure("gpt-5-mini");
        for (int i = 0; i < 50; ++i) {
            c.state->apply({ThreadEvent(ThreadEvent::thoughtDelta{QStringLiteral("thinking ")})});
            c.state->apply({ThreadEvent(ThreadEvent::messageDelta{QStringLiteral("word ")})});
        }
        QCOMPARE(counts(), (QList<int>{0, 0, 0, 0, 0}));
        QCOMPARE(shown("model").value(QStringLiteral("text")).toString(), QStringLiteral("Default · GPT-5 Codex"));
        // Unchanged, the menu keeps its item ids.
        QCOMPARE(shown("workingDirectory"), workingDirectory);

        // The counts add up over the test. The first user message hides the working directory
        // pill, so the second count goes to 1 and the others stay at 0.
        c.state->apply({ThreadEvent(ThreadEvent::userMessage{QStringLiteral("typed in the engine")})});
        QCOMPARE(counts(), (QList<int>{0, 1, 0, 0, 0}));
        QVERIFY(!shown("workingDirectory").value(QStringLiteral("shown")).toBool());

        // A mode change rebuilds the permissions pill and the model pill. The latter now rereads
        // config.toml and finds gpt-5-mini, so the counts go from 0, 1, 0, 0, 0 to 0, 1, 1, 0, 1.
        c.state->setMode(ApprovalMode::auto_);
        QCOMPARE(counts(), (QList<int>{0, 1, 1, 0, 1}));
        QCOMPARE(shown("permissions").value(QStringLiteral("text")).toString(), QStringLiteral("Auto"));
        QCOMPARE(shown("model").value(QStringLiteral("text")).toString(), QStringLiteral("Default · GPT-5 mini"));
        if (previousCodexHome.isEmpty())
            qunsetenv("CODEX_HOME");
        else
            qputenv("CODEX_HOME", previousCodexHome);
    }

    // Before the engine reports models, the built-in list restarts the chat with the
    // chosen model; "Default" clears it.
    void builtInModels() {
        Chat c = chat(Engine::codex);
        ComposerPills::Pill pill = *c.pills->modelPill();
        QCOMPARE(titles(pill), (QStringList{QStringLiteral("Default"), QStringLiteral("---"),
                                            QStringLiteral("GPT-6 Astra"), QStringLiteral("GPT-5.6 Sol"),
                                            QStringLiteral("GPT-5 Codex"), QStringLiteral("GPT-5 mini")}));
        QCOMPARE(checked(pill), QStringList{QStringLiteral("Default")});
        QCOMPARE(pill.label.icon, std::optional<QString>(QStringLiteral("cpu")));
        // The label of "Default" depends on the Codex configuration in force, so it is compared
        // with engineModelLabel() and not with a fixed text.
        QCOMPARE(pill.label.text, engineModelLabel(Engine::codex, std::nullopt));
        QCOMPARE(pill.items.at(0).detail, std::optional<QString>(QStringLiteral("Whatever the CLI is set to")));

        // Three choices but two calls: the divider does nothing, 4 is GPT-5 Codex, and 0 gives
        // "none", which clears the model where "keep" would leave it.
        c.pills->choose(QStringLiteral("model"), 1);  // the divider
        c.pills->choose(QStringLiteral("model"), 4);
        c.pills->choose(QStringLiteral("model"), 0);
        QCOMPARE(store_.calls,
                 (QStringList{QStringLiteral("restart engine=keep model=gpt-5-codex effort=keep mode=keep"),
                              QStringLiteral("restart engine=keep model=none effort=keep mode=keep")}));

        // The check and the label follow the lane's model, so setting that value is enough to move
        // both.
        c.lane->modelValue = QStringLiteral("gpt-5-mini");
        pill = *c.pills->modelPill();
        QCOMPARE(checked(pill), QStringList{QStringLiteral("GPT-5 mini")});
        QCOMPARE(pill.label.text, QStringLiteral("GPT-5 mini"));

        // No built-in list and no turn awaited: no model pill at all.
        QVERIFY(!chat(Engine::geminiCli).pills->modelPill());
    }

    // Reported models: the chosen (else current) one is checked; a confirmed choice is
    // copied into the lane and saved at once; an empty list disables the pill.
    void reportedModels() {
        Chat c = chat(Engine::claudeCode);
        const QList<SessionModel> models{{QStringLiteral("A"), QStringLiteral("Model A"), std::nullopt, std::nullopt},
                                         {QStringLiteral("B"), QStringLiteral("Model B"), std::nullopt, std::nullopt}};
        // The agent names B as its current model while the lane has none chosen, so B is the one
        // checked.
        c.state->apply(QList<ThreadEvent>{ThreadEvent(ThreadEvent::sessionModels{models, QStringLiteral("B")})});
        ComposerPills::Pill pill = *c.pills->modelPill();
        QCOMPARE(titles(pill), (QStringList{QStringLiteral("Model A"), QStringLiteral("Model B")}));
        QCOMPARE(checked(pill), QStringList{QStringLiteral("Model B")});
        QCOMPARE(pill.label.icon, std::optional<QString>(QStringLiteral("brain")));
        QCOMPARE(pill.label.text, c.state->modelDisplay());
        QCOMPARE(pill.tooltip, std::optional<QString>(QStringLiteral("Models reported by this agent")));

        // The chat has no engine thread, so the client refuses the switch.
        c.pills->choose(QStringLiteral("model"), 0);
        QCOMPARE(client_->lastError(),
                 std::optional<QString>(QStringLiteral("This agent has not reported an available model list.")));

        // Takes the place of a switch the engine has confirmed. The single "saveNow" in the list
        // also shows that the refused choice before it saved nothing.
        c.state->selectModel(QStringLiteral("A"));
        QCOMPARE(checked(*c.pills->modelPill()), QStringList{QStringLiteral("Model A")});
        QCOMPARE(c.lane->modelValue, std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(store_.calls, QStringList{QStringLiteral("saveNow")});

        // The pill is still there but disabled, unlike the Gemini chat in builtInModels(), which
        // has no model pill.
        c.state->apply(QList<ThreadEvent>{ThreadEvent(ThreadEvent::sessionModels{{}, std::nullopt})});
        QVERIFY(c.pills->modelPill()->disabled);
    }

    // Efforts: "Default" first, then the options; the label names the lane's effort.
    void effortPill() {
        QVERIFY(!chat(Engine::geminiCli).pills->effortPill());

        Chat c = chat(Engine::claudeCode);
        ComposerPills::Pill pill = *c.pills->effortPill();
        QCOMPARE(titles(pill), (QStringList{c.state->defaultEffortLabel(), QStringLiteral("---"), QStringLiteral("Low"),
                                            QStringLiteral("Medium"), QStringLiteral("High"),
                                            QStringLiteral("Extra high"), QStringLiteral("Max")}));
        QCOMPARE(checked(pill), QStringList{c.state->defaultEffortLabel()});
        QCOMPARE(pill.label.text, c.state->defaultEffortLabel());
        QCOMPARE(pill.menuWidth, 200.0);

        // Index 5 is "Extra high", passed on as the engine's word "xhigh"; index 0 passes "none"
        // to clear the effort.
        c.pills->choose(QStringLiteral("effort"), 5);
        c.pills->choose(QStringLiteral("effort"), 0);
        QCOMPARE(store_.calls, (QStringList{QStringLiteral("restart engine=keep model=keep effort=xhigh mode=keep"),
                                            QStringLiteral("restart engine=keep model=keep effort=none mode=keep")}));

        c.lane->effortValue = QStringLiteral("xhigh");
        QCOMPARE(c.pills->effortPill()->label.text, QStringLiteral("Extra high"));
        QCOMPARE(checked(*c.pills->effortPill()), QStringList{QStringLiteral("Extra high")});
    }

    void effortLabels_data() {
        QTest::addColumn<QString>("effort");
        QTest::addColumn<QString>("label");
        // "xhigh" has a label of its own. The other rows are put in lower case with a capital on
        // each word, so "HIGH" becomes "High".
        QTest::newRow("xhigh") << "xhigh" << "Extra high";
        QTest::newRow("lower") << "medium" << "Medium";
        QTest::newRow("upper") << "HIGH" << "High";
        QTest::newRow("words") << "very deep" << "Very Deep";
    }
    void effortLabels() {
        QFETCH(QString, effort);
        QFETCH(QString, label);
        QCOMPARE(ComposerPills::effortLabel(effort), label);
    }

    // The four modes in order; "Full access" is drawn as a danger, also on the label.
    void permissionsPill() {
        Chat c = chat(Engine::claudeCode);
        // Returned by value and not as an optional: this pill is there for any chat.
        ComposerPills::Pill pill = c.pills->permissionsPill();
        QCOMPARE(titles(pill), (QStringList{QStringLiteral("Supervised"), QStringLiteral("Accept edits"),
                                            QStringLiteral("Auto"), QStringLiteral("Full access")}));
        QCOMPARE(pill.items.at(3).detail, std::optional<QString>(QStringLiteral("Never asks. Use in a worktree.")));
        QVERIFY(pill.items.at(3).danger);
        QVERIFY(!pill.items.at(2).danger);
        QCOMPARE(pill.menuWidth, 280.0);
        // Compares label and menu without fixing the starting mode. value(0) gives an empty string
        // if nothing is checked, so that case fails the comparison instead of reading past the
        // list.
        QCOMPARE(pill.label.text, checked(pill).value(0));
        QVERIFY(!pill.label.danger);

        // Sets the mode on the thread state directly and schedules a save; the engine is not
        // restarted, as it is for a model or an effort.
        c.pills->choose(QStringLiteral("permissions"), 3);
        QCOMPARE(c.state->mode(), ApprovalMode::fullAccess);
        QCOMPARE(store_.calls, QStringList{QStringLiteral("scheduleSave")});
        pill = c.pills->permissionsPill();
        QCOMPARE(pill.label, (ComposerPill{std::nullopt, QStringLiteral("Full access"), true, false, true}));
        QCOMPARE(checked(pill), QStringList{QStringLiteral("Full access")});
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
ORMIVA_TEST_MAIN(ComposerPillsTest)
#include "composer_pills_test.moc"
