/*
 * Opens New-session sheets through sheetIn and checks them by their getters, by the lanes that
 * appear in the store and by the presets saved. All tests share one core client, store, settings
 * object and preset list, which initTestCase builds in a fixed order. Before each test init
 * restores the settings, and after it cleanup removes the lanes, so a test starts from known
 * defaults and an empty store. Launches in the shared checkout are checked at once, while the
 * fleet test waits for its lanes to arrive.
 */
#include <QDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandBus.h"
#include "lanes/Lane.h"
#include "sessionrecords/FleetSessions.h"
#include "sessionrecords/SessionPresets.h"
#include "sessions/NewSessionSheet.h"
#include "sessions/WorkspaceDisplayPath.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

// Milliseconds, so one minute. It is a ceiling and not a delay: the waiting macros go on as soon
// as their condition holds.
constexpr int deadline = 60000;
const Engine claude(Engine::claudeCode);
const Engine codex(Engine::codex);
const Engine kimi(Engine::kimiCode);

// Keeps order and repeats, so comparing the result also checks the sequence of the engines.
QStringList names(const QList<Engine>& engines) {
    QStringList list;
    for (const Engine& engine : engines) list.append(binaryName(engine));
    return list;
}

QSet<QString> set(const QStringList& list) { return QSet<QString>(list.cbegin(), list.cend()); }

// Made in memory and handed straight to a sheet; it is not added to presets_. The fixed name is
// what onAppear expects back as the applied preset's name.
SessionPreset preset(QList<SessionPreset::Seat> seats, bool asThread, bool worktree, const QString& prompt) {
    SessionPreset made;
    made.id = QStringLiteral("P1");
    made.name = QStringLiteral("Pair");
    made.seats = std::move(seats);
    made.asThread = asThread;
    made.worktree = worktree;
    made.prompt = prompt;
    return made;
}

// Stands for Ctrl+Return in these tests. The command is posted to the shared bus and not to a
// given sheet, so a test has to keep in mind which sheets are alive when it calls this.
void toggleMaximize() { CommandBus::shared().post(QLatin1String(CommandBus::toggleMaximize)); }

}  // namespace

// The New-session sheet over a real core client whose engines the core detected from the
// scripted fixtures (Claude Code and Codex with chats, Kimi Code without), a git repository and a
// folder without one: its defaults, what can launch, the preview, the guarded start, presets,
// and launches through the real lane store.
class NewSessionSheetTest : public QObject {
    Q_OBJECT

    TreeFixture repo_;
    TreeFixture plain_;
    // Data folder of noEngine_ alone, apart from the one the main core uses. It is declared before
    // that client and so is destroyed after it.
    QTemporaryDir noneData_;
    ChatLaneSetup setup_;
    // A second client that reported no engines. Sheets get it only where a test asks for that
    // state.
    std::unique_ptr<CoreClient> noEngine_;
    std::unique_ptr<AppSettings> settings_;
    // One list for all sheets of the run, and init does not reset it: a test that saves a preset
    // has to delete it again.
    std::unique_ptr<SessionPresets> presets_;
    WorkspaceInfo plainWorkspace_;
    // Counts calls of the callback each sheet gets for closing itself. Set back to 0 before each
    // test, so a value of 1 means exactly one dismissal in that test.
    int dismissals_ = 0;

    // Returns a sheet that has already appeared, so its defaults or its preset are in place.
    // Settings a test wants to see applied must be set before this call. Passing another client
    // changes only where the engines come from; the store, settings and presets stay the shared
    // ones.
    std::unique_ptr<NewSessionSheet> sheetIn(const WorkspaceInfo& workspace, bool asThread,
                                             std::optional<SessionPreset> initial = std::nullopt,
                                             CoreClient* client = nullptr) {
        auto sheet = std::make_unique<NewSessionSheet>(
            client ? *client : *setup_.core.client, *setup_.store, *settings_, workspace, asThread, std::move(initial),
            [this] { ++dismissals_; }, *presets_);
        sheet->appear();
        return sheet;
    }
    const WorkspaceInfo& git() const { return setup_.core.workspace; }

private slots:
    // The order matters: the client without engines comes before the engine variables are set, and
    // the main setup opens after them, so that it can detect the fixtures.
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // One script both chat engines can start on, in every worktree: Codex gets its thread,
        // Claude Code its prompt, and neither answers a turn.
        const nlohmann::json script = codexStarts();
        // Committed and not just written, because a new worktree holds only what is in the commit
        // it is made from.
        QVERIFY(commitFile(repo_.root(), QStringLiteral("script.json"), QByteArray::fromStdString(script.dump()),
                           QStringLiteral("engine script")));
        // Files the scripted engines write would otherwise show up as untracked changes in the
        // checkout and the worktrees.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\n",
                           QStringLiteral("ignore engine files")));
        noEngine_ = std::make_unique<CoreClient>(noneData_.path());
        // An empty engine list right after construction would prove nothing. The wait for the
        // client's report on gh shows that it has started answering before the list is checked.
        QVERIFY(QTest::qWaitFor([&] { return noEngine_->ghAvailable().has_value(); }, deadline));
        QVERIFY(noEngine_->engines().isEmpty());
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        // A program that exits at once is enough here, since no test starts a chat with Kimi Code.
        qputenv("QV_ENGINE_BINARY_KIMI", "/bin/true");
        QVERIFY(setup_.open(repo_.root()));
        // Claude Code, Codex and Kimi Code. Tests that follow rely on the full list, so none may
        // start while detection is still going on.
        QTRY_COMPARE_WITH_TIMEOUT(setup_.core.client->engines().size(), 3, deadline);
        const std::optional<WorkspaceInfo> plain = openWorkspaceNow(*setup_.core.client, plain_.root());
        // The tests for a folder without git mean something only if no repository is found around
        // the temporary folder either.
        QVERIFY(plain && !plain->gitRoot);
        plainWorkspace_ = *plain;
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        presets_ = std::make_unique<SessionPresets>();
    }
    void cleanupTestCase() {
        noEngine_.reset();
        setup_.close();
    }
    // Qt Test calls this before each test function. onAppear leaves other defaults behind, so all
    // three are written again here.
    void init() {
        settings_->setDefaultEngine(QStringLiteral("claude"));
        settings_->setDefaultMode(QStringLiteral("supervised"));
        settings_->setDefaultWorktree(true);
        dismissals_ = 0;
    }
    // Qt Test calls this after each test function, also after a failed one. startIsGuarded calls
    // it by hand as well, to empty the store halfway.
    void cleanup() {
        for (Lane* lane : setup_.store->allLanes()) setup_.store->remove(*lane);
    }

    void onAppear() {
        struct Case {
            const char* name;
            QString defaultEngine;
            QString defaultMode;
            bool defaultWorktree;
            bool inRepository;
            std::optional<SessionPreset> preset;
            bool noEngines;
            QSet<QString> selected;
            ApprovalMode mode;
            bool useWorktree;
        };
        // Differs from the settings of its case on purpose: terminals where the sheet is opened
        // for chats, and a worktree where the default is none. Muse is not among the detected
        // engines but must stay selected, and the spaces in the prompt must survive.
        const SessionPreset terminals = preset({{"codex", 2}, {"muse", 1}}, false, true, QStringLiteral(" Go "));
        // The fallbacks are in here too: a folder without git turns the worktree default off, and
        // the unknown mode "yolo" becomes supervised. A preset decides engines and worktree, but
        // the mode still comes from the settings.
        const QList<Case> cases{
            {"defaults", "claude", "supervised", true, true, {}, false, {"claude"}, ApprovalMode::supervised, true},
            {"a folder without git", "claude", "auto", true, false, {}, false, {"claude"}, ApprovalMode::auto_, false},
            {"no own worktrees",
             "claude",
             "fullAccess",
             false,
             true,
             {},
             false,
             {"claude"},
             ApprovalMode::fullAccess,
             false},
            {"an unknown mode", "claude", "yolo", true, true, {}, false, {"claude"}, ApprovalMode::supervised, true},
            {"default engine missing",
             "gemini",
             "supervised",
             true,
             true,
             {},
             false,
             {},
             ApprovalMode::supervised,
             true},
            {"no engine detected", "claude", "supervised", true, true, {}, true, {}, ApprovalMode::supervised, true},
            {"a preset, the mode kept",
             "claude",
             "acceptEdits",
             false,
             true,
             terminals,
             false,
             {"codex", "muse"},
             ApprovalMode::acceptEdits,
             true},
        };
        for (const Case& c : cases) {
            settings_->setDefaultEngine(c.defaultEngine);
            settings_->setDefaultMode(c.defaultMode);
            settings_->setDefaultWorktree(c.defaultWorktree);
            // Each sheet is opened for chats, so in the preset case a sheet for terminals can only
            // come from the preset.
            const auto sheet = sheetIn(c.inRepository ? git() : plainWorkspace_, true, c.preset,
                                       c.noEngines ? noEngine_.get() : nullptr);
            // With the default engine missing, the first engine the core reported.
            const QSet<QString> selected = QString(c.name) == QLatin1String("default engine missing")
                                               ? QSet<QString>{binaryName(setup_.core.client->engines().first().engine)}
                                               : c.selected;
            QVERIFY2(sheet->selected() == selected, c.name);
            QVERIFY2(sheet->mode() == c.mode, c.name);
            QVERIFY2(sheet->useWorktree() == c.useWorktree, c.name);
            QVERIFY2(sheet->focused() == NewSessionSheet::Focus::prompt, c.name);
            QVERIFY2(sheet->asThread() == (c.preset ? c.preset->asThread : true), c.name);
            if (c.preset) {
                QCOMPARE(sheet->counts(), (QHash<QString, int>{{"codex", 2}, {"muse", 1}}));
                QCOMPARE(sheet->task(), QStringLiteral(" Go "));
                QCOMPARE(sheet->appliedPresetName(), std::optional<QString>(QStringLiteral("Pair")));
            }
        }
    }

    void whatCanLaunch() {
        QCOMPARE(sheetIn(git(), true)->installed(), (QSet<QString>{"claude", "codex", "kimi"}));
        // Kimi Code is installed but has no chats, which is the difference the first two cases
        // below turn on.
        QCOMPARE(sheetIn(git(), true)->chatCapable(), (QSet<QString>{"claude", "codex"}));
        struct Case {
            const char* name;
            bool asThread;
            QStringList toggled;  // from the default {"claude"}
            QHash<QString, int> counts;
            QStringList launchable;
            QStringList unavailable;
            int seatTotal;
        };
        // In the case on engine order the counts are 2 for Codex and 3 for Claude Code, so the
        // total is 5 and Claude Code still comes first. The total covers launchable engines only:
        // with Kimi Code selected for a chat it stays 1.
        const QList<Case> cases{
            {"chat, Kimi Code selected", true, {"kimi"}, {}, {"claude"}, {"kimi"}, 1},
            {"terminal, Kimi Code selected", false, {"kimi"}, {}, {"claude", "kimi"}, {}, 2},
            {"not installed", false, {"gemini", "muse"}, {}, {"claude"}, {"gemini", "muse"}, 1},
            {"engine order, not selection order",
             true,
             {"codex"},
             {{"codex", 2}, {"claude", 3}},
             {"claude", "codex"},
             {},
             5},
            {"an engine no one knows", false, {"my-agent"}, {}, {"claude"}, {"my-agent"}, 1},
            {"nothing selected", false, {"claude"}, {}, {}, {}, 0},
        };
        for (const Case& c : cases) {
            const auto sheet = sheetIn(git(), c.asThread);
            // A toggle flips the state, so naming "claude", which is selected by default,
            // deselects it. That is how the last case gets an empty selection.
            for (const QString& name : c.toggled) sheet->toggleEngine(name);
            for (auto it = c.counts.cbegin(); it != c.counts.cend(); ++it) sheet->setCount(it.key(), it.value());
            // A chat cannot start without a prompt. With one set, canStart depends only on the
            // engines here.
            sheet->setTask(QStringLiteral("Task"));
            QVERIFY2(names(sheet->launchable()) == c.launchable, c.name);
            QVERIFY2(sheet->unavailable() == c.unavailable, c.name);
            QVERIFY2(sheet->seatTotal() == c.seatTotal, c.name);
            // One unavailable engine blocks the start even when others could launch: Claude Code
            // with Kimi Code as chats has one launchable seat and still cannot start.
            QVERIFY2(sheet->canStart() == (!c.launchable.isEmpty() && c.unavailable.isEmpty()), c.name);
        }
        // A preset engine that is not installed stays selected until its chip removes it.
        const auto sheet = sheetIn(git(), false, preset({{"claude", 1}, {"gemini", 1}}, false, true, {}));
        QCOMPARE(sheet->unavailable(), QStringList{"gemini"});
        QVERIFY(!sheet->canStart());
        sheet->toggleEngine(QStringLiteral("gemini"));
        QVERIFY(sheet->canStart());
        // A count kept while deselected comes back with the engine.
        sheet->setCount(QStringLiteral("claude"), 3);
        // The first toggle deselects and the second selects again; a count lost on the way would
        // give a total of 1.
        sheet->toggleEngine(QStringLiteral("claude"));
        sheet->toggleEngine(QStringLiteral("claude"));
        QCOMPARE(sheet->seatTotal(), 3);
    }

    void launchRows() {
        struct Case {
            const char* name;
            bool inRepository;
            bool ownWorktree;
            QHash<QString, int> counts;
            QString task;
            QStringList engines;
            QString detail;
        };
        // The branch name is lower case, with each run of other characters turned into one hyphen
        // and none at the ends: "  --Deploy v2 -- now--  " gives deploy-v2-now. The combining
        // accent in the decomposed "Café" vanishes without splitting the word. Sixty letters are
        // cut to 40. With several seats no name is shown ahead of the launch.
        const QList<Case> cases{
            {"one seat", true, true, {}, "Add dark mode!", {"claude"}, "qv/add-dark-mode"},
            // The branch the store makes: ASCII letters and digits only, else the engine's name.
            {"hyphens only", true, true, {}, "- - -", {"claude"}, "qv/claude-code"},
            {"Cyrillic", true, true, {}, QStringLiteral("исправить вход"), {"claude"}, "qv/claude-code"},
            {"Chinese", true, true, {}, QStringLiteral("修复登录"), {"claude"}, "qv/claude-code"},
            {"emoji only", true, true, {}, QStringLiteral("\U0001F525\U0001F680"), {"claude"}, "qv/claude-code"},
            {"Greek", true, true, {}, QStringLiteral("Γειά σου Κόσμε!"), {"claude"}, "qv/claude-code"},
            {"decomposed accent", true, true, {}, QStringLiteral("Cafe\u0301 au lait"), {"claude"}, "qv/cafe-au-lait"},
            {"emoji between words",
             true,
             true,
             {},
             QStringLiteral("fix \U0001F44D\U0001F3FD  bug"),
             {"claude"},
             "qv/fix-bug"},
            {"hyphens at the ends", true, true, {}, "  --Deploy v2 -- now--  ", {"claude"}, "qv/deploy-v2-now"},
            {"sixty letters",
             true,
             true,
             {},
             QString(60, QLatin1Char('x')),
             {"claude"},
             QStringLiteral("qv/") + QString(40, QLatin1Char('x'))},
            {"two seats each",
             true,
             true,
             {{"codex", 2}, {"claude", 2}},
             "Go",
             {"claude", "claude", "codex", "codex"},
             "own worktree \u00b7 branch assigned at launch"},
            {"shared checkout", true, false, {{"claude", 2}}, "Go", {"claude", "claude"}, "shared checkout"},
            {"no git root", false, true, {}, "Go", {"claude"}, "shared checkout"},
        };
        for (const Case& c : cases) {
            // In the plain folder the sheet is opened with a preset because the preset keeps the
            // worktree option on, where the default would have turned it off. The rows must say
            // "shared checkout" even so.
            const auto sheet =
                sheetIn(c.inRepository ? git() : plainWorkspace_, false,
                        c.inRepository ? std::nullopt : std::optional(preset({{"claude", 1}}, false, true, {})));
            sheet->chooseWorktree(c.ownWorktree);
            // Claude Code is selected by default, so only Codex has to be added; a count alone
            // would not select it.
            if (c.counts.contains(QStringLiteral("codex"))) sheet->toggleEngine(QStringLiteral("codex"));
            for (auto it = c.counts.cbegin(); it != c.counts.cend(); ++it) sheet->setCount(it.key(), it.value());
            sheet->setTask(c.task);
            const QList<std::pair<Engine, QString>> rows = sheet->launchRows(sheet->launchable());
            QStringList engines;
            for (const auto& [engine, detail] : rows) {
                engines.append(binaryName(engine));
                QVERIFY2(detail == c.detail, qPrintable(QString::fromUtf8(c.name) + QStringLiteral(": ") + detail));
            }
            // Also catches an empty list of rows, for which the loop above would have checked
            // nothing.
            QVERIFY2(engines == c.engines, c.name);
        }
        // Without a git root, choosing the own worktree does nothing, and Start waits for the shared checkout.
        const auto sheet = sheetIn(plainWorkspace_, false, preset({{"claude", 1}}, false, true, {}));
        // The preset brought the worktree option in although there is no git root. The sheet is
        // for terminals, so the blank prompt is not what blocks the start.
        QVERIFY(sheet->useWorktree() && !sheet->canStart());
        // Off is accepted and on is then ignored, so the sheet ends in the shared checkout and can
        // start.
        sheet->chooseWorktree(false);
        sheet->chooseWorktree(true);
        QVERIFY(!sheet->useWorktree() && sheet->canStart());
    }

    // Start hands the seats over once; Ctrl+Return reaches the same start and its checks.
    void startIsGuarded() {
        const auto sheet = sheetIn(git(), false);
        // In the shared checkout the lanes are in the store when the start returns, which lets
        // this test count them without waiting.
        sheet->chooseWorktree(false);
        sheet->toggleEngine(QStringLiteral("codex"));
        sheet->setCount(QStringLiteral("claude"), 2);
        sheet->setCount(QStringLiteral("codex"), 2);
        sheet->setTask(QStringLiteral("  Refactor  "));
        sheet->start({codex});  // not the selection
        QVERIFY(!sheet->started());
        // Three attempts in a row, by button path, shortcut and button path again. Only the first
        // may count: one dismissal and four lanes, where a second launch would give eight.
        sheet->startLaunchable();
        toggleMaximize();
        sheet->startLaunchable();
        QVERIFY(sheet->started());
        QCOMPARE(dismissals_, 1);
        QStringList engines;
        for (const Lane* lane : setup_.store->allLanes()) {
            engines.append(binaryName(lane->engine()));
            // The prompt reaches the program as a single argument, without the spaces around it.
            QCOMPARE(lane->terminal()->args, QStringList{QStringLiteral("Refactor")});
        }
        QCOMPARE(engines, (QStringList{"claude", "claude", "codex", "codex"}));
        // The cases below expect an empty store, so the four lanes have to go first.
        cleanup();

        // Disabled Start: Ctrl+Return launches nothing.
        struct Case {
            const char* name;
            bool asThread;
            QString task;
            QStringList toggled;
        };
        // Each case breaks one condition: a prompt of white space only, an engine without chats,
        // and an empty selection after Claude Code is toggled off.
        const QList<Case> refused{
            {"chat without a prompt", true, "  \n ", {}},
            {"chat with Kimi Code", true, "Go", {"kimi"}},
            {"nothing selected", false, "Go", {"claude"}},
        };
        for (const Case& c : refused) {
            const auto refusing = sheetIn(git(), c.asThread);
            refusing->chooseWorktree(false);
            refusing->setTask(c.task);
            for (const QString& name : c.toggled) refusing->toggleEngine(name);
            QVERIFY2(!refusing->canStart(), c.name);
            // The first sheet is still alive, but it has already started and so does not answer
            // the shortcut again.
            toggleMaximize();
            QVERIFY2(!refusing->started(), c.name);
            QVERIFY2(setup_.store->allLanes().isEmpty(), c.name);
        }
        // Still the one dismissal of the first sheet: a refused start must leave its sheet open.
        QCOMPARE(dismissals_, 1);

        // In terminal mode a blank prompt launches with an empty task.
        const auto blank = sheetIn(git(), false);
        blank->chooseWorktree(false);
        blank->setTask(QStringLiteral("   "));
        toggleMaximize();
        QCOMPARE(setup_.store->allLanes().size(), 1);
        // No argument at all, which is different from one empty argument.
        QCOMPARE(setup_.store->allLanes().first()->terminal()->args, QStringList());
    }

    void savingPresets() {
        const auto sheet = sheetIn(git(), true);
        sheet->toggleEngine(QStringLiteral("codex"));
        sheet->setCount(QStringLiteral("codex"), 3);
        sheet->setTask(QStringLiteral("  Fix it \n"));
        sheet->beginNamingPreset();
        QVERIFY(sheet->namingPreset());
        QCOMPARE(sheet->focused(), NewSessionSheet::Focus::preset);
        sheet->setPresetName(QStringLiteral("   "));
        // A name of white space only is refused, and the name band stays open for another try.
        QVERIFY(!sheet->savePreset());
        QVERIFY(sheet->namingPreset());
        sheet->setPresetName(QStringLiteral("  Mine "));
        QVERIFY(sheet->savePreset());
        QVERIFY(!sheet->namingPreset());
        QCOMPARE(sheet->focused(), NewSessionSheet::Focus::prompt);
        QCOMPARE(sheet->appliedPresetName(), std::optional<QString>(QStringLiteral("Mine")));
        const SessionPreset saved = presets_->presets().last();
        QCOMPARE(saved.name, QStringLiteral("Mine"));
        // The count for Claude Code was never set and is saved as 1. Seats follow the engine
        // order.
        QCOMPARE(saved.seats, (QList<SessionPreset::Seat>{{"claude", 1}, {"codex", 3}}));
        // The name is trimmed on saving but the prompt is stored exactly as typed.
        QCOMPARE(saved.prompt, QStringLiteral("  Fix it \n"));
        QVERIFY(saved.asThread && saved.worktree);
        QCOMPARE(saved.id.size(), 36);

        // A rename keeps everything else as stored, whatever the form shows now.
        sheet->toggleEngine(QStringLiteral("claude"));
        // The form now differs from the saved preset in its engines and its kind, so a rename that
        // saved the form would fail the comparison below.
        sheet->setAsThread(false);
        sheet->renamePreset(saved.id);
        QCOMPARE(sheet->presetName(), QStringLiteral("Mine"));
        QVERIFY(sheet->renaming());
        sheet->setPresetName(QStringLiteral("Ours"));
        QVERIFY(sheet->savePreset());
        SessionPreset renamed = saved;
        renamed.name = QStringLiteral("Ours");
        // Compares the whole preset, so the id, seats, flags and prompt are checked along with the
        // new name.
        QCOMPARE(presets_->presets().last(), renamed);

        // Asking to delete closes the name band; the answer deletes, the trigger keeps its text.
        sheet->beginNamingPreset();
        sheet->askToDelete(saved.id);
        QVERIFY(!sheet->namingPreset());
        QCOMPARE(sheet->deletingName(), QStringLiteral("Ours"));
        sheet->confirmDelete();
        QVERIFY(sheet->deletingName().isEmpty());
        // Empty because this test saved the only preset of the run, and renaming changed it in
        // place and added no second one.
        QVERIFY(presets_->presets().isEmpty());
        QCOMPARE(sheet->presetTitle(), QStringLiteral("Ours"));

        // Applying replaces the whole map of counts.
        sheet->apply(preset({{"codex", 1}}, true, false, QStringLiteral("Again")));
        // Codex had a count of 3 before. A merge with the old map could leave other engines in it.
        QCOMPARE(sheet->counts(), (QHash<QString, int>{{"codex", 1}}));
        QCOMPARE(sheet->selected(), QSet<QString>{"codex"});
    }

    // The path is shortened only at a folder boundary: /home/anna/app begins with the same letters
    // as /home/ann but lies outside it, so it is shown in full.
    void displayPaths() {
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/ann");
        const QList<std::pair<QString, QString>> cases{
            {"/home/ann/dev/app", "~/dev/app"},
            {"/home/ann", "~"},
            {"/home/anna/app", "/home/anna/app"},
            {"/opt/src", "/opt/src"},
        };
        for (const auto& [path, shown] : cases)
            QCOMPARE(displayPath(WorkspaceInfo{QStringLiteral("W"), path, QStringLiteral("app"), std::nullopt}), shown);
        // The environment belongs to the whole process, so the tests after this one need the real
        // value back.
        qputenv("HOME", home);
    }

    // Codex and Claude Code with two seats each in own worktrees: a fleet of four chats.
    void aFleetOfFourChats() {
        // Made before the launch so that it is already there for any notice the launch gives.
        Notices notices;
        const auto sheet = sheetIn(git(), true);
        // The worktree option is left alone: init has set its default to on, which is what makes
        // this launch a fleet in worktrees.
        sheet->toggleEngine(QStringLiteral("codex"));
        sheet->setCount(QStringLiteral("claude"), 2);
        sheet->setCount(QStringLiteral("codex"), 2);
        sheet->setTask(QStringLiteral("Write docs"));
        // Two seats for each of two engines.
        QCOMPARE(sheet->startTitle(), QStringLiteral("Start 4 sessions"));
        QVERIFY(sheet->fleetHint());
        sheet->startLaunchable();
        // The seats arrive over time, so the test waits for all four before it looks at notices or
        // at the record.
        QTRY_COMPARE_WITH_TIMEOUT(setup_.store->allLanes().size(), 4, deadline);
        QVERIFY2(notices.toasts.isEmpty(), qPrintable(notices.toasts.join(QLatin1Char('\n'))));
        const std::optional<FleetSession> fleet = FleetSessions::shared().session(setup_.store->allLanes()[0]->id());
        QVERIFY(fleet);
        QStringList engines;
        // Lanes and seats are matched by position: lane i must work in the folder of seat i and
        // have that seat's own preamble in its first message.
        for (qsizetype i = 0; i < 4; ++i) {
            const Lane* lane = setup_.store->allLanes()[i];
            engines.append(binaryName(lane->engine()));
            QVERIFY(lane->thread());
            QVERIFY(QFileInfo(fleet->seats[i].path).isDir());
            QCOMPARE(lane->cwd(), fleet->seats[i].path);
            // The list holds one text, so a prompt sent twice would fail here.
            QCOMPARE(userTexts(*lane->thread()),
                     QStringList{fleet->preamble(fleet->seats[i]) + QStringLiteral("\n\n## Task\n\nWrite docs")});
        }
        QCOMPARE(engines, (QStringList{"claude", "claude", "codex", "codex"}));
    }

    // One seat in the shared checkout: one chat in the chosen mode whose first message is the
    // prompt, trimmed, received by the engine.
    void oneChatInTheCheckout() {
        Notices notices;
        const auto sheet = sheetIn(git(), true);
        sheet->chooseWorktree(false);
        sheet->setMode(ApprovalMode::acceptEdits);
        sheet->setTask(QStringLiteral("  Explain the code \n"));
        sheet->startLaunchable();
        QTRY_COMPARE_WITH_TIMEOUT(setup_.store->allLanes().size(), 1, deadline);
        const Lane* lane = setup_.store->allLanes().first();
        // The chat runs in the repository folder itself, not in a worktree.
        QCOMPARE(lane->cwd(), git().path);
        QCOMPARE(lane->thread()->mode(), ApprovalMode::acceptEdits);
        QTRY_COMPARE_WITH_TIMEOUT(userTexts(*lane->thread()), QStringList{QStringLiteral("Explain the code")},
                                  deadline);
        // The prompt was sent and not left behind as a draft for the user to send.
        QVERIFY(lane->thread()->draft().isEmpty());
        // The quotes are part of the search: they pin the whole JSON string, so a prompt sent with
        // its outer spaces would not match.
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines(git().path).contains(QStringLiteral("\"Explain the code\"")), deadline);
        QVERIFY2(notices.toasts.isEmpty(), qPrintable(notices.toasts.join(QLatin1Char('\n'))));
    }
};

ORMIVA_TEST_MAIN(NewSessionSheetTest)
#include "new_session_sheet_test.moc"
