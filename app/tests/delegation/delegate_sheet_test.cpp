/*
 * Exercises the delegate sheet at two levels: as a bare model built by sheetFor, and as a real
 * window loaded by sceneFor and driven with keys and mouse. One repository and three core clients,
 * with two engines, one and none, are prepared once and shared by the test slots. What the slots
 * start stays in the shared stores, so each one uses titles of its own and finds its delegations
 * by title. The default engine and the appearance are shared settings too, and the code that
 * changes them puts them back. Starting and dictation finish later than the call that begins them,
 * so their results are polled up to a deadline.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "delegation/DelegateSheetModel.h"
#include "delegation/DelegationCoding.h"
#include "delegation/DelegationStore.h"
#include "delegation/DelegationTexts.h"
#include "design/Theme.h"
#include "dictation/Dictation.h"
#include "foundation/AppSettings.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/QmlScene.h"
#include "support/ScratchHome.h"
#include "support/SpeechAudio.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

// The engine of the source chat, and the worker whose commit trailer the full brief is expected to
// carry.
const Engine claude(Engine::claudeCode);
// Milliseconds. This is an upper bound for waits on engines, git and speech; the polling macros go
// on as soon as their condition holds.
constexpr int deadline = 60000;

// Everything the user can change on the sheet, to show a failed start keeps it.
struct Fields {
    QString title, goal, owned, rules, verify, worker, reviewer, model, effort;
    double rounds = 0;
    // Compares member by member, the rounds exactly, so a member added above joins the comparison
    // by itself. It must also be filled in fieldsOf, or it would hold its default on both sides
    // and prove nothing.
    bool operator==(const Fields&) const = default;
};

// Takes a snapshot by value, so the sheet can go on changing while expectKept holds the earlier
// state.
Fields fieldsOf(const DelegateSheetModel& sheet) {
    // The values go in by position and must follow the order of the members in Fields. Nearly all
    // are strings, so the compiler would accept two that are swapped.
    return {sheet.title(),      sheet.goal(),         sheet.ownedText(), sheet.rules(),      sheet.verifyText(),
            sheet.workerName(), sheet.reviewerName(), sheet.modelText(), sheet.effortText(), sheet.maxRounds()};
}

// A request as an engine would make it. It names no model or effort, and seeding expects both
// boxes to be empty. The rounds go in as given, so a case can ask for 0 or 9 and see what the
// sheet makes of it.
Delegation::Request request(const QString& worker, const QString& reviewer, std::int64_t rounds,
                            const QString& rules = {}) {
    Delegation::Request made;
    made.title = QStringLiteral("Greet the reader");
    made.goal = QStringLiteral("Make notes.txt greet the reader by name.");
    made.ownedPaths = {QStringLiteral("notes.txt"), QStringLiteral("docs/*")};
    made.rules = rules;
    made.verify = {QStringLiteral("grep -q name notes.txt"), QStringLiteral("true")};
    made.worker = worker;
    made.reviewer = reviewer;
    made.maxRounds = rounds;
    return made;
}

// Each required property must be handed over when the scene is loaded, or QML refuses to create
// the window; sceneFor supplies all five. The window does not close when the sheet asks to be
// dismissed, it only counts the requests. Its height is part of the test: tabScrollsTheBoxIntoView
// needs a form taller than the space it gets.
const QByteArray kScene = R"(
import QtQuick
import Ormiva

Window {
    id: window
    required property var prefill
    required property DelegationStore delegations
    required property LaneStore store
    required property CoreClient client
    required property AppSettings settings
    property int dismissals: 0
    width: 981
    height: 580
    color: Theme.surface0

    DropdownHost {
        anchors.fill: parent
        DelegateSheet {
            objectName: "sheet"
            x: 10
            y: 10
            prefill: window.prefill
            delegations: window.delegations
            store: window.store
            client: window.client
            settings: window.settings
            onDismiss: window.dismissals += 1
        }
    }
}
)";

// Sends press and release to the window, which passes them to whichever item has the focus.
// Callers therefore wait for the right editor to be focused before they use it.
void key(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window, key, modifiers);
}

}  // namespace

// The delegate sheet over the real delegation store, lane store and core client, whose engines
// are the scripted fixtures: seeding from defaults and from an engine's request, when it can
// start, the brief it previews, overlaps, and every way a start ends.
class DelegateSheetTest : public QObject {
    Q_OBJECT

    // Preferences (the dictation language among them) in a scratch home.
    ScratchHome home_;

    // Made into a git repository with three commits by initTestCase.
    TreeFixture repo_;
    // Stays an ordinary folder, to give a workspace without a git root.
    TreeFixture plain_;
    // The data folders are declared before the clients that use them, so they are destroyed after
    // them.
    QTemporaryDir oneData_;
    QTemporaryDir noneData_;
    // Holds the main client, the lane store and the opened workspace. It is opened and closed by
    // hand in initTestCase and cleanupTestCase.
    ChatLaneSetup setup_;
    std::unique_ptr<CoreClient> oneEngine_;
    std::unique_ptr<CoreClient> noEngine_;
    std::unique_ptr<AppSettings> settings_;
    // Attached to the lane store and client inside setup_, so it has to be gone before setup_ is
    // closed.
    std::unique_ptr<DelegationStore> delegations_;
    // Borrowed from the lane store, and valid only while that store is open. Its id serves as the
    // chat a request or chat item came from.
    Lane* source_ = nullptr;
    // The git root as the core reports it, not the fixture's own path, so that expected paths are
    // built from the same string the sheet works with.
    QString root_;

    // Dereferences the store, so it may be used only between setup_.open and setup_.close.
    LaneStore& lanes() { return *setup_.store; }

    // Builds a sheet the way the view would leave it after opening. A null client or store stands
    // for the shared one, since a member cannot be a default argument.
    std::unique_ptr<DelegateSheetModel> sheetFor(const DelegatePrefill& prefill, CoreClient* client = nullptr,
                                                 DelegationStore* delegations = nullptr) {
        auto sheet = std::make_unique<DelegateSheetModel>();
        sheet->setDelegations(delegations ? delegations : delegations_.get());
        sheet->setStore(setup_.store.get());
        sheet->setClient(client ? client : setup_.core.client.get());
        sheet->setSettings(settings_.get());
        sheet->setPrefill(prefill);
        // Comes last because the seeded fields depend on the client's engines, the default-engine
        // setting and the prefill set above.
        sheet->seed();
        return sheet;
    }
    // Carries the workspace alone. With no source chat or item, a start from it is not tied to a
    // chat item, so it can be repeated.
    DelegatePrefill workspacePrefill() const {
        DelegatePrefill prefill;
        prefill.workspace = setup_.core.workspace;
        return prefill;
    }
    // Supplies the two texts a sheet without a request lacks. Owned files, rules and commands keep
    // what seeding gave them; in a sheet seeded from a request, the title is replaced.
    static void fill(DelegateSheetModel& sheet, const QString& title) {
        sheet.setTitle(title);
        sheet.setGoal(QStringLiteral("Make notes.txt greet the reader by name."));
    }
    // A client whose engines are those the overrides name now; waits for its detection.
    static std::unique_ptr<CoreClient> clientIn(const QString& dataDir) {
        auto client = std::make_unique<CoreClient>(dataDir);
        // Waits for an answer to exist, not for a particular answer, so a machine without gh gets
        // through as well. After the deadline the result is null, which the callers check.
        if (!QTest::qWaitFor([&] { return client->ghAvailable().has_value(); }, deadline)) return nullptr;
        return client;
    }
    // Returns a copy of the first match, so the result outlives later changes to the list. It
    // cannot reveal a duplicate; countTitled is there for that.
    std::optional<Delegation> titled(const QString& title) const {
        for (const Delegation& delegation : delegations_->delegations())
            if (delegation.title == title) return delegation;
        return std::nullopt;
    }
    qsizetype countTitled(const QString& title) const {
        return std::count_if(delegations_->delegations().begin(), delegations_->delegations().end(),
                             [&](const Delegation& delegation) { return delegation.title == title; });
    }
    // Counts line ends, so a line still being written is not counted. A log that does not exist
    // yet gives false, which lets the caller poll this while the engine starts.
    static bool received(const Lane& lane) {
        QFile file(lane.cwd() + QStringLiteral("/received.log"));
        return file.open(QIODevice::ReadOnly) && file.readAll().count('\n') >= 2;
    }

private slots:
    // Qt Test runs this before the other slots, and a failed check here keeps them from running.
    void initTestCase() {
        QVERIFY(makeRepository(repo_.root()));
        // The engine fixtures' files are ignored so that they do not show up as changes in the
        // repository.
        QVERIFY(commitFile(repo_.root(), QStringLiteral(".gitignore"), "args.json\nreceived.log\nscript.json\n",
                           QStringLiteral("ignore engine files")));
        // This line must come back as a quote, "> Keep functions short.", in the default rules
        // that seeding() expects.
        QVERIFY(
            commitFile(repo_.root(), QStringLiteral("AGENTS.md"), "Keep functions short.\n", QStringLiteral("rules")));
        // The object is empty, so the command "bun run typecheck" expected in seeded sheets is not
        // copied from a script named here.
        QVERIFY(commitFile(repo_.root(), QStringLiteral("package.json"), "{}\n", QStringLiteral("package")));
        // Engines: Claude Code and Codex fixtures for the main client, Claude Code alone for a
        // second, none for a third.
        noEngine_ = clientIn(noneData_.path());
        QVERIFY(noEngine_);
        // The environment belongs to the whole process, so the order matters: each variable is set
        // only after the client that must not know that engine has finished its detection.
        qputenv("QV_ENGINE_BINARY_CLAUDE", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/claude_engine.py"));
        oneEngine_ = clientIn(oneData_.path());
        QVERIFY(oneEngine_);
        qputenv("QV_ENGINE_BINARY_CODEX", QByteArray::fromStdString(KELVARAN_FIXTURES_DIR + "/codex_app_server.py"));
        // Opened last, with both variables set, so that the main client finds both engines.
        QVERIFY(setup_.open(repo_.root()));
        root_ = *setup_.core.workspace.gitRoot;
        // Engines can still be arriving when open returns, so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(setup_.core.client->engines().size(), 2, deadline);
        // Checked once both variables are set, which shows that the earlier clients kept what they
        // had detected and did not pick up the later engines.
        QVERIFY(noEngine_->engines().isEmpty());
        QCOMPARE(oneEngine_->engines().size(), 1);
        settings_ = std::make_unique<AppSettings>(setup_.core.home.filePath(QStringLiteral("settings")));
        delegations_ = std::make_unique<DelegationStore>(setup_.core.dataDir.path());
        // Gives the store what it needs to create worker chats. A store that was never attached
        // cannot start anything, as failedStartsKeepTheSheet shows.
        delegations_->attach(setup_.store.get(), setup_.core.client.get());
        // This chat runs Claude Code, so a request from it with the reviewer "self" is expected to
        // resolve to "claude".
        source_ = lanes().newBlankChat(setup_.core.workspace, claude, ApprovalMode::supervised, std::nullopt,
                                       std::nullopt, std::nullopt, false);
        QVERIFY(source_);
    }
    void cleanupTestCase() {
        // Users go before what they use: first the delegation store, which is attached to the lane
        // store and main client, and setup_ last.
        delegations_.reset();
        oneEngine_.reset();
        noEngine_.reset();
        setup_.close();
    }

    // What a new sheet holds after seeding, by the engines installed, the default-engine
    // setting and the request it was opened with.
    void seeding() {
        // The expected rules come from the same functions the application uses, so on its own the
        // comparison could not notice a rules file that was never read.
        const QString defaultRules =
            DelegationTexts::ownedFilesRule() + QStringLiteral("\n\n") + DelegationTexts::repoRules(root_);
        // Closes that gap by looking for the text that was committed in AGENTS.md.
        QVERIFY(defaultRules.contains(QStringLiteral("> Keep functions short.")));
        struct Case {
            const char* name;
            // Null stands for the main client with both engines.
            CoreClient* client;
            QString defaultEngine;
            std::optional<Delegation::Request> request;
            // The chat the request came from. It decides what the reviewer "self" turns into: with
            // source_ open it becomes "claude", while an id that matches no chat leaves "self" in
            // place.
            std::optional<QString> sourceLaneId;
            QString worker, reviewer;
            // Expected after clamping to 1 to 4: a request for 0 gives 1, 9 gives 4 and 3 stays 3.
            // Without a request the sheet starts at 2.
            double rounds;
            QString title, rules, verify, owned;
        };
        // Well formed as an id but belonging to no open chat, as if the source chat had been
        // closed.
        const QString gone = QStringLiteral("0B0E0000-0000-4000-8000-000000000000");
        // Not blank, so it must replace the default rules. The row with " \n\t" shows the
        // opposite: blank rules fall back to the defaults.
        const QString kept = QStringLiteral("Request rules.");
        // Without a request the worker is the default engine if it is installed, else one that is:
        // "gemini" becomes "claude". The reviewer is the other engine, so "codex" as worker gives
        // "claude". With one engine installed both roles get it, whatever the setting says. With
        // none installed both keep the name from the setting, which leaves the sheet filled but
        // unable to start.
        const QList<Case> cases = {
            {"defaults", nullptr, "claude", {}, {}, "claude", "codex", 2, "", defaultRules, "bun run typecheck", ""},
            {"default codex",
             nullptr,
             "codex",
             {},
             {},
             "codex",
             "claude",
             2,
             "",
             defaultRules,
             "bun run typecheck",
             ""},
            {"default not installed",
             nullptr,
             "gemini",
             {},
             {},
             "claude",
             "codex",
             2,
             "",
             defaultRules,
             "bun run typecheck",
             ""},
            {"one chat engine",
             oneEngine_.get(),
             "codex",
             {},
             {},
             "claude",
             "claude",
             2,
             "",
             defaultRules,
             "bun run typecheck",
             ""},
            {"no chat engine",
             noEngine_.get(),
             "codex",
             {},
             {},
             "codex",
             "codex",
             2,
             "",
             defaultRules,
             "bun run typecheck",
             ""},
            {"request, self with its chat open", nullptr, "claude", request("codex", "self", 3, kept), source_->id(),
             "codex", "claude", 3, "Greet the reader", kept, "grep -q name notes.txt\ntrue", "notes.txt\ndocs/*"},
            {"request, self with its chat closed", nullptr, "claude", request("codex", "self", 3, kept), gone, "codex",
             "self", 3, "Greet the reader", kept, "grep -q name notes.txt\ntrue", "notes.txt\ndocs/*"},
            {"request, rounds 0, blank rules",
             nullptr,
             "claude",
             request("claude", "codex", 0, " \n\t"),
             {},
             "claude",
             "codex",
             1,
             "Greet the reader",
             defaultRules,
             "grep -q name notes.txt\ntrue",
             "notes.txt\ndocs/*"},
            {"request, rounds 9",
             nullptr,
             "claude",
             request("claude", "codex", 9),
             {},
             "claude",
             "codex",
             4,
             "Greet the reader",
             defaultRules,
             "grep -q name notes.txt\ntrue",
             "notes.txt\ndocs/*"},
        };
        for (const Case& row : cases) {
            // Set before the sheet is built, because seeding reads it then.
            settings_->setDefaultEngine(row.defaultEngine);
            DelegatePrefill prefill = workspacePrefill();
            // Given in every row, so that the rows with a request also show that the request's
            // goal wins over it.
            prefill.goal = QStringLiteral("From the chat");
            prefill.request = row.request;
            prefill.sourceLaneId = row.sourceLaneId;
            const auto sheet = sheetFor(prefill, row.client);
            // The row's name goes with each check, since the line number alone would not tell
            // which case failed.
            QVERIFY2(sheet->workerName() == row.worker, row.name);
            QVERIFY2(sheet->reviewerName() == row.reviewer, row.name);
            QVERIFY2(sheet->maxRounds() == row.rounds, row.name);
            QVERIFY2(sheet->title() == row.title, row.name);
            QVERIFY2(sheet->rules() == row.rules, row.name);
            QVERIFY2(sheet->verifyText() == row.verify, row.name);
            QVERIFY2(sheet->ownedText() == row.owned, row.name);
            QVERIFY2(sheet->goal() == (row.request ? row.request->goal : QStringLiteral("From the chat")), row.name);
            // Expected in every row, also when a request has already filled the title.
            QVERIFY2(sheet->focus() == QStringLiteral("title"), row.name);
            QVERIFY2(sheet->modelText().isEmpty() && sheet->effortText().isEmpty(), row.name);
            // With a title and goal, only missing chat engines keep it from starting.
            fill(*sheet, QStringLiteral("Greet"));
            // A reviewer still called "self" names no installed engine, so that row cannot start
            // even with both engines present.
            const bool startable = row.client != noEngine_.get() && row.reviewer != QLatin1String("self");
            QVERIFY2(sheet->canStart() == startable, row.name);
        }
        // Later slots expect Claude Code as worker and Codex as reviewer, which follows from this
        // default.
        settings_->setDefaultEngine(QStringLiteral("claude"));
    }

    // Each condition of the start, from a sheet that can start.
    void canStart() {
        struct Case {
            const char* name;
            // Applied to a sheet that is ready to start, so a row that ends with Start off owes it
            // to this change alone.
            std::function<void(DelegateSheetModel&)> change;
            bool expected;
        };
        const QList<Case> cases = {
            {"ready", [](DelegateSheetModel&) {}, true},
            {"no owned files, no commands",
             [](DelegateSheetModel& sheet) {
                 // Both lists are optional. The brief has wording of its own for each when it is
                 // empty, as previewText checks.
                 sheet.setOwnedText({});
                 sheet.setVerifyText({});
             },
             true},
            {"not a repository",
             [this](DelegateSheetModel& sheet) {
                 // Replaces the prefill after seeding and does not seed again, so the sheet has to
                 // look at the current workspace, not at what it saw when it was opened.
                 DelegatePrefill prefill = workspacePrefill();
                 prefill.workspace.gitRoot.reset();
                 sheet.setPrefill(prefill);
             },
             false},
            {"dictation busy",
             [](DelegateSheetModel& sheet) {
                 // Set before start(), so that dictation gets its sound from the test and not from
                 // a microphone.
                 sheet.dictation()->setAudioFactory([] { return std::make_unique<HeldAudio>(); });
                 sheet.dictation()->start();
             },
             false},
            {"title of spaces and tabs", [](DelegateSheetModel& sheet) { sheet.setTitle(QStringLiteral(" \t ")); },
             false},
            {"title of line breaks", [](DelegateSheetModel& sheet) { sheet.setTitle(QStringLiteral("\n\n")); }, false},
            {"goal of spaces and line breaks",
             [](DelegateSheetModel& sheet) { sheet.setGoal(QStringLiteral(" \n\t\n")); }, false},
            {"worker not installed", [](DelegateSheetModel& sheet) { sheet.chooseWorker(QStringLiteral("gemini")); },
             false},
            {"reviewer not installed", [](DelegateSheetModel& sheet) { sheet.chooseReviewer(QStringLiteral("self")); },
             false},
        };
        for (const Case& row : cases) {
            // A new sheet for each row, so that changes do not add up.
            const auto sheet = sheetFor(workspacePrefill());
            fill(*sheet, QStringLiteral("Greet"));
            // Created after fill, so it records only the signals that the row's change sends.
            QSignalSpy changes(sheet.get(), &DelegateSheetModel::changed);
            row.change(*sheet);
            QVERIFY2(sheet->canStart() == row.expected, row.name);
            // A row that turns Start off must also announce it, or a button bound to canStart
            // would stay enabled. Rows that leave the sheet ready may stay silent.
            QVERIFY2(row.expected || !changes.isEmpty(), row.name);
        }
    }

    // The brief as the preview shows it, whole for one sheet, and its fallbacks.
    void previewText() {
        const auto sheet = sheetFor(workspacePrefill());
        // The heading keeps the title as it is, while the branch and folder use a slug of it:
        // "Fix: the login page!" becomes "fix-the-login-page", without the punctuation.
        sheet->setTitle(QStringLiteral("Fix: the login page!"));
        // The spaces and the line break around the goal must not reach the brief.
        sheet->setGoal(QStringLiteral("  Make it work.\n"));
        // Four lines that yield two paths: the empty line and the one starting with "#" are
        // dropped, and "  core/x  " loses its spaces.
        sheet->setOwnedText(QStringLiteral("src/a.ts\n\n  core/x  \n# note"));
        // A Windows line end, to show that no carriage return ends up inside the quoted command.
        sheet->setVerifyText(QStringLiteral("make test\r\n"));
        sheet->setRules(QStringLiteral("Rule one.\n"));
        // Compared as a whole, so a change to the order of the sections, the blank lines or the
        // wording fails here. Only the root and the commit trailer are filled in from outside.
        QCOMPARE(
            sheet->previewText(),
            QStringLiteral("# Fix: the login page!\n\n## Workspace\n\nWork only in `") + root_ +
                QStringLiteral("/.qv/worktrees/fix-the-login-page` on branch `qv/fix-the-login-page`. It is a git "
                               "worktree of `") +
                root_ +
                QStringLiteral("`; the main checkout and every other worktree are off limits. Do not run `git "
                               "worktree`, `git checkout` of other branches, or `git push`.\n\n## Goal\n\nMake it "
                               "work.\n\n## Hard rules\n\nRule one.\n\nOwned files (the only paths you may "
                               "change):\n- `src/a.ts`\n- `core/x`\n\n## Verification duty\n\nBefore you report, "
                               "run these commands in the workspace; every one of them must pass:\n- `make "
                               "test`\n\nThe app runs them again after your last turn and trusts its own result, "
                               "not your report. A command that fails or does not finish counts as failed.\n\n## "
                               "Completion criteria\n\n- Every change is committed on `qv/fix-the-login-page`; "
                               "`git status` shows a clean worktree.\n- Each commit message ends with the trailer "
                               "line `") +
                DelegationTexts::commitTrailer(claude) +
                QStringLiteral("`.\n- Nothing is pushed.\n- Your last message is the report: per-file changes, what "
                               "you verified (commands and results), what you left out and why.\n"));

        struct Case {
            // The sheet is reused for all rows, so each row sets all four texts. The rules stay as
            // set above, which is why "## Hard rules" can still follow the goal.
            const char* name;
            QString title, goal, owned, verify;
            QStringList expected;
        };
        const QList<Case> cases = {
            {"empty title",
             "",
             "Goal.",
             "a",
             "b",
             {"# (title)\n\n## Workspace\n\nWork only in `" + root_ +
              "/.qv/worktrees/claude-code` on branch `qv/claude-code`."}},
            {"empty goal", "T", "", "a", "b", {"## Goal\n\n(goal)\n\n## Hard rules"}},
            {"no owned paths",
             "T",
             "G",
             "# only a note\n",
             "b",
             {"Owned files (the only paths you may change):\n- (none listed \u2014 ask before touching anything beyond "
              "the "
              "goal's files)\n\n## Verification duty"}},
            {"no commands",
             "T",
             "G",
             "a",
             "  \n",
             {"every one of them must pass:\n- (no commands given \u2014 run what the repository documents)\n\nThe "
              "app"}},
            {"title as typed",
             "  Spaced  ",
             "G",
             "a",
             "b",
             {"#   Spaced  \n\n", "worktrees/spaced` on branch `qv/spaced`"}},
        };
        for (const Case& row : cases) {
            sheet->setTitle(row.title);
            sheet->setGoal(row.goal);
            sheet->setOwnedText(row.owned);
            sheet->setVerifyText(row.verify);
            for (const QString& part : row.expected)
                QVERIFY2(sheet->previewText().contains(part),
                         qPrintable(QString::fromLatin1(row.name) + ": " + sheet->previewText()));
        }
        // Uses the state left by the last row. The search above would accept the heading anywhere,
        // while this requires it to open the brief.
        QVERIFY(sheet->previewText().startsWith(QStringLiteral("#   Spaced  ")));
    }

    // Owned paths colliding with active delegations of the same workspace only, at most six
    // shown; overlaps never block a start.
    void overlaps() {
        // A separate store, so that these invented delegations do not mix with the shared one.
        QTemporaryDir data;
        // Builds just enough of a delegation to be saved and compared. The title follows from the
        // id, so an expected line such as "Other 4" says which entry was hit.
        const auto active = [&](const QString& id, const QString& workspace, const QStringList& owned,
                                const Delegation::Status& status) {
            Delegation delegation;
            delegation.id = id;
            delegation.workspacePath = workspace;
            delegation.title = QStringLiteral("Other ") + id;
            delegation.ownedPaths = owned;
            delegation.status = status;
            delegation.createdAt = QDateTime::currentDateTimeUtc();
            return delegation;
        };
        const QString path = setup_.core.workspace.path;
        // The store reads this file when it is constructed, so it has to be complete before that.
        QFile file(data.filePath(QStringLiteral("delegations.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Of the four entries only 1 and 4 may count. Entry 2 has the same path in another
        // workspace, and entry 3 is ready and so no longer active, though its pattern would match.
        file.write(DelegationCoding::encodeList(
            {active("1", path, {"src/*"}, {Delegation::Status::working}),
             active("2", QStringLiteral("/elsewhere"), {"src/*"}, {Delegation::Status::working}),
             active("3", path, {"src/*"}, Delegation::Status::readyWith("approve")),
             active("4", path, {"docs/guide.md", "src/ab"}, {Delegation::Status::reviewing})}));
        // Writes out what is still buffered, before the store opens the file.
        file.close();
        DelegationStore store(data.path());
        // All four are loaded, so it is the sheet that leaves out entries 2 and 3, not the
        // loading.
        QCOMPARE(store.delegations().size(), 4);
        const auto sheet = sheetFor(workspacePrefill(), nullptr, &store);
        fill(*sheet, QStringLiteral("Greet"));
        sheet->setOwnedText(QStringLiteral("src/a\ndocs\n*.md"));
        QCOMPARE(sheet->overlaps(), (QList<DelegateSheetModel::Overlap>{{"src/a", "src/*", "Other 1"},
                                                                        {"docs", "docs/guide.md", "Other 4"}}));
        QCOMPARE(sheet->overlapLines(),
                 (QStringList{QStringLiteral("src/a \u00b7 owned by \u201cOther 1\u201d as src/*"),
                              QStringLiteral("docs \u00b7 owned by \u201cOther 4\u201d as docs/guide.md")}));
        // This store was never attached to a lane store either; canStart does not look at that,
        // only start() finds out.
        QVERIFY(sheet->canStart());
        QStringList nine;
        for (int index = 0; index < 9; ++index) nine.append(QStringLiteral("src/file") + QString::number(index));
        sheet->setOwnedText(nine.join(QLatin1Char('\n')));
        QCOMPARE(sheet->overlaps().size(), 9);
        QCOMPARE(sheet->overlapLines().size(), 6);

        // As the user types the owned paths, the warning opens under their box, within the
        // form's column, one line per overlap; Start stays enabled.
        Theme theme(settings_.get(), nullptr);
        const std::unique_ptr<QmlScene> scene = sceneFor(workspacePrefill(), nullptr, &store);
        QVERIFY(scene);
        QWindow* window = scene->window.get();
        // The item exists while it is hidden, so it can be looked up before there is anything to
        // warn about.
        QQuickItem* warning = scene->find(QStringLiteral("overlapWarning"));
        QVERIFY(!warning->isVisible());
        // Typed keys go to the focused item, so typing earlier could lose the first letters.
        QTRY_VERIFY(scene->find(QStringLiteral("titleEditor"))->hasActiveFocus());
        QmlScene::type(window, QStringLiteral("Greet"));
        key(window, Qt::Key_Tab);
        QmlScene::type(window, QStringLiteral("Greet the reader by name."));
        key(window, Qt::Key_Tab);
        QTRY_VERIFY(scene->find(QStringLiteral("ownedEditor"))->hasActiveFocus());
        QmlScene::type(window, QStringLiteral("src/a"));
        // Return breaks the line in this box, which makes "docs" a second path.
        key(window, Qt::Key_Return);
        QmlScene::type(window, QStringLiteral("docs"));
        QVERIFY(warning->isVisible());
        const QList<QQuickItem*> lines = QmlScene::findItems(warning, QStringLiteral("overlapLine"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]->property("text").toString(),
                 QStringLiteral("src/a \u00b7 owned by \u201cOther 1\u201d as src/*"));
        QCOMPARE(lines[1]->property("text").toString(),
                 QStringLiteral("docs \u00b7 owned by \u201cOther 4\u201d as docs/guide.md"));
        QQuickItem* ownedBox = scene->find(QStringLiteral("ownedBox"));
        // Both rectangles are mapped to the scene, because positions under different parents
        // cannot be compared directly.
        const QRectF box = ownedBox->mapRectToScene(QRectF(0, 0, ownedBox->width(), ownedBox->height()));
        // The column places the warning when the scene is next laid out.
        QTRY_COMPARE(warning->mapToScene(QPointF(0, 0)).y(), box.bottom() + 4);
        const QRectF shown = warning->mapRectToScene(QRectF(0, 0, warning->width(), warning->height()));
        QCOMPARE(shown.left(), box.left());
        QCOMPARE(shown.width(), box.width());
        const QQuickItem* message = scene->find(QStringLiteral("overlapMessage"));
        // The text has to end at least 8 units before the warning's right edge, so a long message
        // cannot run out of the box.
        QVERIFY(message->mapRectToScene(QRectF(0, 0, message->width(), message->height())).right() <=
                shown.right() - 8);
        QVERIFY(scene->find(QStringLiteral("startButton"))->isEnabled());
        screenshots(*scene, QStringLiteral("overlaps"));
    }

    // Start makes the worktree ".qv/worktrees/<slug>" on "qv/<slug>" and the chat
    // "Delegation: <title>" whose first message is the brief, then closes the sheet; the same
    // sheet started twice at once makes one delegation.
    void startMakesTheWorkerAndCloses() {
        // Created before the start so that it catches the toast announcing it.
        Notices notices;
        const auto sheet = sheetFor(workspacePrefill());
        fill(*sheet, QStringLiteral("Greet by name"));
        sheet->setOwnedText(QStringLiteral("notes.txt"));
        sheet->setModelText(QStringLiteral("opus"));
        // The spy is in place before start(), so a second request to close would be counted too.
        QSignalSpy dismissed(sheet.get(), &DelegateSheetModel::dismissRequested);
        sheet->start();
        // start() returns while the work is still going on, and this flag bridges the time until
        // the sheet asks to be dismissed.
        QVERIFY(sheet->starting());
        QVERIFY(!sheet->canStart());
        // Comes while the first start is running and must do nothing. The count of one below
        // proves it.
        sheet->start();
        QTRY_COMPARE_WITH_TIMEOUT(dismissed.size(), 1, deadline);
        QVERIFY(!sheet->starting());
        QCOMPARE(countTitled(QStringLiteral("Greet by name")), 1);
        // Dereferenced without a check, because the count above has just shown that there is
        // exactly one.
        const Delegation started = *titled(QStringLiteral("Greet by name"));
        Lane* worker = delegations_->workerLane(started);
        QVERIFY(worker);
        QCOMPARE(*worker->worktreePath(), root_ + QStringLiteral("/.qv/worktrees/greet-by-name"));
        QCOMPARE(*worker->branch(), QStringLiteral("qv/greet-by-name"));
        // Asks git itself which branch is checked out, so the check does not rest on the chat's
        // own record.
        QCOMPARE(gitOutput(*worker->worktreePath(), {"rev-parse", "--abbrev-ref", "HEAD"}),
                 QStringLiteral("qv/greet-by-name"));
        QCOMPARE(worker->title(), QStringLiteral("Delegation: Greet by name"));
        QCOMPARE(worker->model(), std::optional<QString>(QStringLiteral("opus")));
        // The worker gets full access although the source chat of this test is supervised.
        QCOMPARE(worker->thread()->mode(), ApprovalMode::fullAccess);
        // The rendered brief ends with a line break that the message in the chat does not have,
        // hence the trimming.
        QCOMPARE(userTexts(*worker->thread()).first(), started.renderedBrief().trimmed());
        QCOMPARE(started.ownedPaths, QStringList{QStringLiteral("notes.txt")});
        // Never typed in this test, so the seeded command went into the delegation unchanged.
        QCOMPARE(started.verify, QStringList{QStringLiteral("bun run typecheck")});
        QCOMPARE(started.reviewerEngine, QStringLiteral("codex"));
        // Started without a source chat, so the worker chat takes the focus. A start from a chat
        // item leaves it alone, as failedStartsKeepTheSheet checks.
        QCOMPARE(lanes().focusedLaneId(), std::optional(worker->id()));
        // The chat exists before its engine has read anything, so this waits for the engine's own
        // log.
        QTRY_VERIFY_WITH_TIMEOUT(received(*worker), deadline);
        QVERIFY(notices.toasts.contains(
            QStringLiteral("Delegated to Claude Code | Greet by name \u00b7 review by Codex \u00b7 "
                           "qv/greet-by-name")));
    }

    // This and the two helpers after it stand among the slots, but Qt Test runs only slots that
    // return void and take no arguments. The scene gets plain pointers, so the stores, the client
    // and the settings have to outlive it.
    std::unique_ptr<QmlScene> sceneFor(const DelegatePrefill& prefill, CoreClient* client = nullptr,
                                       DelegationStore* delegations = nullptr) {
        auto scene = std::make_unique<QmlScene>();
        if (!scene->load(kScene, {{"prefill", QVariant::fromValue(prefill)},
                                  {"delegations", QVariant::fromValue(delegations ? delegations : delegations_.get())},
                                  {"store", QVariant::fromValue(setup_.store.get())},
                                  {"client", QVariant::fromValue(client ? client : setup_.core.client.get())},
                                  {"settings", QVariant::fromValue(settings_.get())}})) {
            // Logged here because the caller sees no more than a null pointer.
            qWarning() << scene->error;
            return nullptr;
        }
        return scene;
    }
    // The model belongs to the sheet inside the scene, so the pointer must not be used once that
    // scene is gone.
    static DelegateSheetModel* modelOf(QmlScene& scene) {
        return scene.find(QStringLiteral("sheet"))->property("model").value<DelegateSheetModel*>();
    }
    // Saves the scene in both appearances, with the appearance at the end of the name, as in
    // "delegate-sheet-filled-dark".
    void screenshots(QmlScene& scene, const QString& name) {
        for (const QString& appearance : {QStringLiteral("dark"), QStringLiteral("light")}) {
            settings_->setAppearance(appearance);
            // Changing the appearance takes a moment to reach the fills, and a picture taken
            // sooner could show colours on their way.
            QTRY_VERIFY(QmlScene::fillsSettled(scene.window->contentItem()));
            scene.screenshot(QStringLiteral("delegate-sheet-") + name + QLatin1Char('-') + appearance);
        }
        // Ends on dark whatever the order above, so the next scene starts from a known appearance.
        settings_->setAppearance(QStringLiteral("dark"));
    }

    // The sheet as the user types into it: focus starts in Title, Return there starts only
    // while Start is enabled, Return in Goal breaks the line and Tab moves on, markup in a
    // title stays text, and Escape closes it from any box.
    void sheetView() {
        // The scene takes its colours from Theme, so it is declared first and destroyed last.
        Theme theme(settings_.get(), nullptr);
        std::unique_ptr<QmlScene> scene = sceneFor(workspacePrefill());
        QVERIFY(scene);
        QWindow* window = scene->window.get();
        DelegateSheetModel* sheet = modelOf(*scene);
        QVERIFY(sheet);
        QTRY_VERIFY(scene->find(QStringLiteral("titleEditor"))->hasActiveFocus());
        QVERIFY(scene->find(QStringLiteral("titlePlaceholder"))->isVisible());
        QCOMPARE(scene->find(QStringLiteral("titleBox"))->height(), 41.0);
        QCOMPARE(scene->find(QStringLiteral("headingTitle"))->property("text").toString(),
                 QStringLiteral("Delegate in ") + setup_.core.workspace.name);

        // As rich text this tag would turn into an image. The model, and the preview below, must
        // hold it letter for letter.
        QmlScene::type(window, QStringLiteral("<img src=http://127.0.0.1:1/x>"));
        QCOMPARE(sheet->title(), QStringLiteral("<img src=http://127.0.0.1:1/x>"));
        QVERIFY(!scene->find(QStringLiteral("titlePlaceholder"))->isVisible());
        // No goal yet: Return in Title does nothing, and breaks no line.
        key(window, Qt::Key_Return);
        QCOMPARE(sheet->title(), QStringLiteral("<img src=http://127.0.0.1:1/x>"));
        QVERIFY(!sheet->starting());
        QVERIFY(!scene->find(QStringLiteral("startButton"))->isEnabled());
        const QString preview = scene->find(QStringLiteral("previewText"))->property("text").toString();
        QVERIFY(preview.startsWith(QStringLiteral("# <img src=http://127.0.0.1:1/x>\n\n")));

        key(window, Qt::Key_Tab);
        QTRY_VERIFY(scene->find(QStringLiteral("goalEditor"))->hasActiveFocus());
        // The model's focus follows the view, so code that knows only the model can tell which box
        // is active.
        QCOMPARE(sheet->focus(), QStringLiteral("goal"));
        QmlScene::type(window, QStringLiteral("Greet"));
        // Unlike in Title, Return belongs to the text here, as the two lines checked below show.
        key(window, Qt::Key_Return);
        QmlScene::type(window, QStringLiteral("by name"));
        QCOMPARE(sheet->goal(), QStringLiteral("Greet\nby name"));
        key(window, Qt::Key_Tab);
        QTRY_VERIFY(scene->find(QStringLiteral("ownedEditor"))->hasActiveFocus());
        QmlScene::type(window, QStringLiteral("src/a.ts"));
        QCOMPARE(sheet->ownedText(), QStringLiteral("src/a.ts"));
        // Title and goal are now both there and the other fields were seeded, so this is the
        // counterpart to the disabled button above.
        QVERIFY(scene->find(QStringLiteral("startButton"))->isEnabled());
        screenshots(*scene, QStringLiteral("filled"));

        key(window, Qt::Key_Escape);
        // Escape was pressed in the owned files box. The window counts the request and stays open,
        // so the sheet can still be read on the next line.
        QCOMPARE(scene->window->property("dismissals").toInt(), 1);
        QVERIFY(!sheet->starting());

        // Without a chat engine both groups say so, and Start stays off.
        scene = sceneFor(workspacePrefill(), noEngine_.get());
        QVERIFY(scene);
        // These items belong to the new scene. The window and sheet pointers from above went with
        // the old one and must not be used from here on.
        QVERIFY(scene->find(QStringLiteral("noWorkerEngine"))->isVisible());
        QVERIFY(scene->find(QStringLiteral("noReviewerEngine"))->isVisible());
        screenshots(*scene, QStringLiteral("no-chat-engine"));
    }

    // Tab and Backtab through the form bring the box that takes the focus into view, with its
    // title; the form scrolls no further than it must.
    void tabScrollsTheBoxIntoView() {
        Theme theme(settings_.get(), nullptr);
        std::unique_ptr<QmlScene> scene = sceneFor(workspacePrefill());
        QVERIFY(scene);
        QWindow* window = scene->window.get();
        QQuickItem* form = scene->find(QStringLiteral("form"));
        QTRY_VERIFY(scene->find(QStringLiteral("titleEditor"))->hasActiveFocus());
        // A precondition: if the whole form fitted, nothing would need to scroll and the checks
        // below would pass without showing anything.
        QVERIFY(form->property("contentHeight").toReal() > form->height());
        QCOMPARE(form->property("contentY").toReal(), 0.0);
        // Maps the box into the form's visible area, where scrolling is already taken into
        // account. The whole box must lie between 0 and the form's height, so one cut off at
        // either edge does not count.
        const auto seen = [&](const QString& box) {
            QQuickItem* item = scene->find(box);
            const QRectF shown = item->mapRectToItem(form, QRectF(0, 0, item->width(), item->height()));
            return shown.top() >= 0 && shown.bottom() <= form->height();
        };
        for (const char* box : {"goalBox", "ownedBox", "rulesBox", "verifyBox"}) {
            key(window, Qt::Key_Tab);
            // Editors are named after their boxes: "goalBox" holds "goalEditor".
            QTRY_VERIFY2(scene->find(QString::fromLatin1(box).replace(QStringLiteral("Box"), QStringLiteral("Editor")))
                             ->hasActiveFocus(),
                         box);
            // Polled, because the form may scroll a little later than the focus moves.
            QTRY_VERIFY2(seen(QString::fromLatin1(box)), box);
        }
        // Shows that the form did move on the way down, so the last boxes were not in view from
        // the start.
        QVERIFY(form->property("contentY").toReal() > 0);
        screenshots(*scene, QStringLiteral("tabbed-to-verification"));
        // The same way back. Here the boxes lie above the visible part, so the form has to scroll
        // up.
        for (const char* box : {"rulesBox", "ownedBox", "goalBox", "titleBox"}) {
            key(window, Qt::Key_Backtab);
            QTRY_VERIFY2(seen(QString::fromLatin1(box)), box);
        }
        QTRY_VERIFY(scene->find(QStringLiteral("titleEditor"))->hasActiveFocus());
    }

    // Dictation goes into Goal only: the button moves the focus there from Title, Start waits
    // while it records and transcribes, and Alt+Shift+Space held in Goal is push-to-talk.
    void dictationIntoGoal() {
        QTemporaryDir folder;
        // Speech is generated into the folder and read back as samples. Without the tools there is
        // no value, and the next line fails with a hint about what to install.
        const std::optional<QByteArray> hello = spokenSamples(QStringLiteral("hello world"), folder.path());
        QVERIFY2(hello, "espeak-ng and sox make the speech this test hears (scripts/setup.sh)");
        Theme theme(settings_.get(), nullptr);
        std::unique_ptr<QmlScene> scene = sceneFor(workspacePrefill());
        QVERIFY(scene);
        QWindow* window = scene->window.get();
        DelegateSheetModel* sheet = modelOf(*scene);
        Dictation* dictation = sheet->dictation();
        // The lambda keeps its own copy of the samples and makes a new source for each recording,
        // since this test records twice.
        dictation->setAudioFactory([hello] { return std::make_unique<PcmAudio>(*hello); });
        QTRY_VERIFY(scene->find(QStringLiteral("titleEditor"))->hasActiveFocus());
        QmlScene::type(window, QStringLiteral("Greet"));
        // Text that is already there, to show that dictation adds to the goal and does not replace
        // it.
        sheet->setGoal(QStringLiteral("Say: "));
        QQuickItem* button = scene->find(QStringLiteral("goalDictationButton"));
        QQuickItem* startButton = scene->find(QStringLiteral("startButton"));
        // Start is on beforehand, so when it goes off below, dictation is the reason.
        QVERIFY(startButton->isEnabled());

        settings_->setDictationLocale(QStringLiteral("en_US"));
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(button));
        // Busy begins with the click, while listening, awaited below, comes later. Busy covers the
        // whole span from preparing to the finished transcript.
        QVERIFY(dictation->busy());
        QTRY_VERIFY(scene->find(QStringLiteral("goalEditor"))->hasActiveFocus());
        QCOMPARE(sheet->focus(), QStringLiteral("goal"));
        QTRY_VERIFY_WITH_TIMEOUT(dictation->listening(), deadline);
        QCOMPARE(button->property("active").toBool(), true);
        QVERIFY(!startButton->isEnabled());
        QQuickItem* hint = scene->find(QStringLiteral("goalDictationHint"));
        QVERIFY(hint->isVisible());
        // The hint shows the words while the recording is still running, before anything is added
        // to the goal.
        QTRY_VERIFY_WITH_TIMEOUT(QmlScene::findItems(hint, QStringLiteral("dictationHint"))
                                     .value(0)
                                     ->property("text")
                                     .toString()
                                     .contains(QStringLiteral("hello")),
                                 deadline);
        screenshots(*scene, QStringLiteral("dictating"));

        // The second click ends the recording at once, but the transcript is still being worked
        // out. Start therefore stays off until busy ends.
        QTest::mouseClick(window, Qt::LeftButton, {}, QmlScene::centre(button));
        QVERIFY(!dictation->listening());
        QVERIFY(!startButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dictation->busy(), deadline);
        // Only the first word is required, which leaves room for how the recogniser hears the
        // rest.
        QVERIFY2(sheet->goal().startsWith(QStringLiteral("Say: hello")), qPrintable(sheet->goal()));
        QCOMPARE(sheet->title(), QStringLiteral("Greet"));
        QVERIFY(startButton->isEnabled());
        QVERIFY(!hint->isVisible());
        QCOMPARE(button->property("symbol").toString(), QStringLiteral("mic"));

        // With an empty goal the text must begin with the first word itself, with no space before
        // it.
        sheet->setGoal(QString());
        // Press and release are sent separately, because holding the keys is what keeps the
        // recording going.
        QTest::keyPress(window, Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(dictation->busy());
        // The keys are held until some words have been recognised, so the release does not cut off
        // an empty recording.
        QTRY_VERIFY_WITH_TIMEOUT(!dictation->transcript().isEmpty(), deadline);
        QTest::keyRelease(window, Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(!dictation->listening());
        QTRY_VERIFY_WITH_TIMEOUT(!dictation->busy(), deadline);
        QVERIFY2(sheet->goal().startsWith(QStringLiteral("hello")), qPrintable(sheet->goal()));

        // Alt+Shift+Space in Title is not push-to-talk.
        key(window, Qt::Key_Backtab);
        QTRY_VERIFY(scene->find(QStringLiteral("titleEditor"))->hasActiveFocus());
        QTest::keyPress(window, Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(!dictation->busy());
        QTest::keyRelease(window, Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
    }

    // Every failed start leaves the sheet open with every field; a chat item already
    // delegated closes it and says so; two sheets starting one chat item make one delegation.
    void failedStartsKeepTheSheet() {
        Notices notices;
        // Runs one start that must come to nothing. It compares all fields before and after,
        // allows no request to close, and expects exactly the given toast, or none if the text is
        // empty. The notices are cleared first so that toasts from earlier cases do not count. A
        // start refused at once passes the wait immediately.
        const auto expectKept = [&](DelegateSheetModel& sheet, const QString& toast) {
            const Fields before = fieldsOf(sheet);
            QSignalSpy dismissed(&sheet, &DelegateSheetModel::dismissRequested);
            notices.clear();
            sheet.start();
            QTRY_VERIFY_WITH_TIMEOUT(!sheet.starting(), deadline);
            QCOMPARE(dismissed.size(), 0);
            QCOMPARE(fieldsOf(sheet), before);
            QCOMPARE(notices.toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        };

        // Not a repository: the sheet cannot start at all.
        const std::optional<WorkspaceInfo> plain = openWorkspaceNow(*setup_.core.client, plain_.root());
        // The folder must open as a workspace and still have no git root; otherwise the case below
        // would test something else.
        QVERIFY(plain && !plain->gitRoot);
        DelegatePrefill outside;
        outside.workspace = *plain;
        const auto notRepository = sheetFor(outside);
        fill(*notRepository, QStringLiteral("Outside"));
        QVERIFY(!notRepository->canStart());
        // Calls start() even though canStart() is false, as Return could: nothing may happen, not
        // even a toast.
        expectKept(*notRepository, {});

        // A delegation store without its lane store.
        QTemporaryDir loneData;
        // Never attached, so it has no lane store to create a chat in.
        DelegationStore lone(loneData.path());
        const auto unattached = sheetFor(workspacePrefill(), nullptr, &lone);
        fill(*unattached, QStringLiteral("Lonely"));
        expectKept(*unattached, QStringLiteral("Delegation needs a git repository | ") + setup_.core.workspace.name);

        // A lane store without its core client.
        QTemporaryDir bareData;
        // This lane store is never given a client. The delegation store gets past the repository
        // check with the client it was attached with, and fails only when the worktree and chat
        // are to be made, hence the different toast.
        LaneStore bare(bareData.path(), std::make_unique<NoQuestions>());
        DelegationStore withoutClient(bareData.path());
        withoutClient.attach(&bare, setup_.core.client.get());
        const auto noClient = sheetFor(workspacePrefill(), nullptr, &withoutClient);
        fill(*noClient, QStringLiteral("No client"));
        expectKept(
            *noClient,
            QStringLiteral("Delegation could not start | The worktree or the Claude Code chat could not be created."));

        // The core cannot make the worktree: git's lock on its branch "qv/held-branch" is held,
        // as while another git command writes that branch. Every field is kept, engines,
        // model, effort and rounds included, and the chat item may be started again.
        const QString branchLock = root_ + QStringLiteral("/.git/refs/heads/qv/held-branch.lock");
        QVERIFY(QDir().mkpath(QFileInfo(branchLock).path()));
        QFile lock(branchLock);
        // An empty file is enough: git locks a branch by creating this name, and refuses if it
        // already exists.
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();
        DelegatePrefill heldItem = workspacePrefill();
        heldItem.sourceLaneId = source_->id();
        // Together with the chat's id this forms the key "<chat id>:item-held", under which a
        // running start is registered.
        heldItem.sourceItemId = QStringLiteral("item-held");
        const auto held = sheetFor(heldItem);
        // Has to turn into the slug "held-branch", or the start would miss the lock.
        fill(*held, QStringLiteral("Held branch"));
        held->setOwnedText(QStringLiteral("notes.txt\ndocs/*"));
        held->setRules(QStringLiteral("Keep it short."));
        held->setVerifyText(QStringLiteral("grep -q name notes.txt"));
        // Worker and reviewer are swapped against the defaults, and the rounds below are 3 and not
        // 2, so a sheet that seeded itself again after the failure would be noticed.
        held->chooseWorker(QStringLiteral("codex"));
        held->setModelText(QStringLiteral("gpt-5"));
        held->chooseReviewer(QStringLiteral("claude"));
        held->setMaxRounds(3);
        QVERIFY(held->canStart());
        // Taken before the start, so that a chat created and left behind by the failed attempt
        // would show.
        const qsizetype lanesBefore = lanes().allLanes().size();
        expectKept(*held,
                   QStringLiteral("Delegation could not start | The worktree or the Codex chat could not be created."));
        // Makes sure the start failed because of the lock and not for some other reason with the
        // same toast.
        QVERIFY2(setup_.core.client->lastError().value_or(QString()).contains(QStringLiteral("held-branch")),
                 qPrintable(setup_.core.client->lastError().value_or(QString())));
        QCOMPARE(countTitled(QStringLiteral("Held branch")), 0);
        QCOMPARE(lanes().allLanes().size(), lanesBefore);
        QVERIFY(!QFileInfo::exists(root_ + QStringLiteral("/.qv/worktrees/held-branch")));
        // The key must be released after a failure, or the chat item would count as being started
        // for good.
        QVERIFY(!delegations_->startingRequests().contains(source_->id() + QStringLiteral(":item-held")));
        QVERIFY(held->canStart());
        QVERIFY(QFile::remove(branchLock));

        // Two sheets start one chat item: the second ends at once and stays open.
        DelegatePrefill item = workspacePrefill();
        item.sourceLaneId = source_->id();
        item.sourceItemId = QStringLiteral("item-twice");
        const auto first = sheetFor(item);
        const auto second = sheetFor(item);
        fill(*first, QStringLiteral("Twice"));
        fill(*second, QStringLiteral("Twice"));
        QSignalSpy firstDismissed(first.get(), &DelegateSheetModel::dismissRequested);
        first->start();
        // Registered within start() itself, so the second sheet finds the key even though no
        // delegation exists yet.
        QVERIFY(delegations_->startingRequests().contains(source_->id() + QStringLiteral(":item-twice")));
        // The second sheet gives up silently and keeps its fields, since the first may still fail.
        expectKept(*second, {});
        QTRY_COMPARE_WITH_TIMEOUT(firstDismissed.size(), 1, deadline);
        QCOMPARE(countTitled(QStringLiteral("Twice")), 1);
        // The source chat keeps the keyboard: the worker chat was not focused.
        QVERIFY(lanes().focusedLaneId() !=
                std::optional(delegations_->workerLane(*titled(QStringLiteral("Twice")))->id()));

        // That chat item again: nothing new, the sheet closes and says why.
        const auto again = sheetFor(item);
        fill(*again, QStringLiteral("Twice"));
        QSignalSpy againDismissed(again.get(), &DelegateSheetModel::dismissRequested);
        notices.clear();
        // Unlike above, the delegation now exists, so the answer comes within the call and the
        // next line needs no wait.
        again->start();
        QCOMPARE(againDismissed.size(), 1);
        QVERIFY(!again->starting());
        QCOMPARE(countTitled(QStringLiteral("Twice")), 1);
        QCOMPARE(notices.toasts, QStringList{QStringLiteral("Already delegated | Twice")});
        // Information, not an error: the work the user asked for is already under way.
        QCOMPARE(notices.kinds, QList<ToastCenter::Toast::Kind>{ToastCenter::Toast::Kind::info});
    }
};

// The .moc file included after this is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
ORMIVA_TEST_MAIN(DelegateSheetTest)
#include "delegate_sheet_test.moc"
