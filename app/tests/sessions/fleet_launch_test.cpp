#include <QDir>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "coreclient/CoreClient.h"
#include "lanes/Lane.h"
#include "lanes/PaneModels.h"
#include "sessionrecords/FleetSessions.h"
#include "sessionrecords/LayoutRecord.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

// An engine's own program as a terminal runs it: it writes its arguments to "args.json" in its
// folder, then exits with the code in "exit-code" there (0 without one), or, for "wait", keeps
// running until its input ends.
const QByteArray terminalEngine = R"(#!/usr/bin/env python3
import json, os, sys
with open("args.json", "w") as out:
    json.dump(sys.argv[1:], out)
code = open("exit-code").read().strip() if os.path.exists("exit-code") else "0"
if code == "wait":
    sys.stdin.read()
    code = "0"
sys.exit(int(code))
)";

// The one list of arguments the terminal engine wrote in `folder`, once it has.
std::optional<QStringList> writtenArguments(const QString& folder) {
    QFile file(folder + QStringLiteral("/args.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const nlohmann::json written = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!written.is_array()) return std::nullopt;
    QStringList arguments;
    for (const auto& argument : written) arguments.append(QString::fromStdString(argument.get<std::string>()));
    return arguments;
}

}  // namespace

// Fleets launched through the lane store over a real core and repository: the record's base,
// each seat's first prompt, task text that never reaches a shell, and which seats count as
// having worked.
class FleetLaunchTest : public QObject {
    Q_OBJECT

    QTemporaryDir user_;
    TreeFixture repo_;
    ChatLaneSetup setup_;
    LaneStore* store_ = nullptr;
    QString root_;

    // A terminal lane of the scripted program in a folder of its own, told how to exit, started.
    std::unique_ptr<Lane> terminalLane(QTemporaryDir& folder, const QByteArray& exitCode) {
        QFile code(folder.filePath(QStringLiteral("exit-code")));
        if (!code.open(QIODevice::WriteOnly) || code.write(exitCode) != exitCode.size()) return nullptr;
        code.close();
        const Engine claude(Engine::claudeCode);
        auto model = std::make_shared<TerminalPaneModel>(setup_.core.workspace, claude, folder.path(), QStringList());
        if (model->startForAPI(setup_.core.client->core())) return nullptr;
        return std::make_unique<Lane>(newUuidText(), setup_.core.workspace, model, claude, folder.path(), std::nullopt,
                                      std::nullopt, QStringLiteral("seat"));
    }

private slots:
    void initTestCase() {
        // Engines' own programs are found on the login shell's PATH: a home whose profile puts
        // the scripted one first.
        QVERIFY(QDir().mkpath(user_.filePath(QStringLiteral("bin"))));
        for (const char* name : {"claude", "codex"}) {
            QFile program(user_.filePath(QStringLiteral("bin/") + QLatin1String(name)));
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write(terminalEngine);
            program.close();
            QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        }
        QFile profile(user_.filePath(QStringLiteral(".profile")));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write("PATH=\"" + user_.filePath(QStringLiteral("bin")).toLocal8Bit() + ":$PATH\"\nexport PATH\n");
        profile.close();
        qputenv("HOME", user_.path().toLocal8Bit());

        QVERIFY(makeRepository(repo_.root()));
        QVERIFY(setup_.open(repo_.root()));
        store_ = setup_.store.get();
        root_ = setup_.core.workspace.path;
    }
    void cleanupTestCase() { setup_.close(); }
    void cleanup() {
        for (Lane* lane : store_->allLanes()) store_->remove(*lane);
    }

    // Quotes, a command separator and a command substitution in the task stay text: each
    // terminal seat's program gets the whole first prompt as its one argument.
    void aTaskNeverReachesAShell() {
        Notices notices;
        const QString task = QStringLiteral("\"; touch pwned; $(touch pwned2)");
        store_->newSession(setup_.core.workspace, {Engine(Engine::claudeCode), Engine(Engine::codex)}, 1, false, true,
                           task, ApprovalMode::supervised);
        QTRY_COMPARE_WITH_TIMEOUT(store_->allLanes().size(), 2, 30000);
        QVERIFY(notices.toasts.isEmpty());
        const std::optional<FleetSession> fleet = FleetSessions::shared().session(store_->allLanes()[0]->id());
        QVERIFY(fleet);
        QCOMPARE(fleet->baseBranch, gitOutput(root_, {"rev-parse", "--abbrev-ref", "HEAD"}));
        QCOMPARE(fleet->baseCommit, gitOutput(root_, {"rev-parse", "HEAD"}));
        QCOMPARE(fleet->prompt, task);
        for (qsizetype i = 0; i < 2; ++i) {
            Lane* lane = store_->allLanes()[i];
            const FleetSession::Seat& seat = fleet->seats[i];
            QVERIFY(!lane->terminal()->startForAPI(setup_.core.client->core()));
            QTRY_VERIFY_WITH_TIMEOUT(writtenArguments(seat.path), 30000);
            QCOMPARE(*writtenArguments(seat.path),
                     QStringList{fleet->preamble(seat) + QStringLiteral("\n\n## Task\n\n") + task});
            QTRY_VERIFY_WITH_TIMEOUT(lane->terminal()->agentExitCode(), 30000);
            for (const QString& folder : {seat.path, root_, QDir::currentPath(), user_.path()})
                for (const char* name : {"pwned", "pwned2"})
                    QVERIFY2(!QFile::exists(folder + QLatin1Char('/') + QLatin1String(name)), qPrintable(folder));
        }
    }

    // A seat worked when its chat or program finished with code 0 and left a diff, or when its
    // branch was merged; never while it still works, and never for other panes.
    void whichSeatsWorked() {
        const WorkspaceInfo& workspace = setup_.core.workspace;
        const auto exited = [](Lane& lane, std::int32_t code) {
            lane.thread()->apply({ThreadEvent(ThreadEvent::exited{code, QString()})});
        };
        auto idle = makeLane(Lane::Kind::thread, workspace);
        auto idleMerged = makeLane(Lane::Kind::thread, workspace);
        idleMerged->setWorktreeMerged(true);
        auto exitedZero = makeLane(Lane::Kind::thread, workspace);
        exited(*exitedZero, 0);
        auto exitedOne = makeLane(Lane::Kind::thread, workspace);
        exited(*exitedOne, 1);
        auto files = makeLane(Lane::Kind::files, workspace);
        files->setWorktreeMerged(true);

        // A chat in the middle of a turn: its engine got the prompt and has not answered.
        Lane* working = store_->newBlankChat(workspace, Engine(Engine::claudeCode), ApprovalMode::supervised,
                                             std::nullopt, std::nullopt, std::nullopt, false);
        QVERIFY(working);
        working->thread()->setDraft(QStringLiteral("Work on it"));
        working->thread()->send();
        QTRY_COMPARE_WITH_TIMEOUT(working->thread()->status().kind, ThreadState::Status::running, 30000);
        working->setWorktreeMerged(true);

        // Terminals: the program exited 3 and its shell 0; still running; exited 1.
        QTemporaryDir agentFailed, running, exitedFailed;
        auto agentBeatsShell = terminalLane(agentFailed, "3");
        QVERIFY(agentBeatsShell);
        QTRY_COMPARE_WITH_TIMEOUT(agentBeatsShell->terminal()->agentExitCode(), std::optional<qint32>(3), 30000);
        QVERIFY(!agentBeatsShell->terminal()->apiInput("exit 0\n"));
        QTRY_COMPARE_WITH_TIMEOUT(agentBeatsShell->terminal()->exitCode(), std::optional<qint32>(0), 30000);
        auto stillRunning = terminalLane(running, "wait");
        QTRY_VERIFY_WITH_TIMEOUT(writtenArguments(running.path()), 30000);
        auto exitedWithOne = terminalLane(exitedFailed, "1");
        QTRY_COMPARE_WITH_TIMEOUT(exitedWithOne->terminal()->agentExitCode(), std::optional<qint32>(1), 30000);

        struct Case {
            const char* name;
            const Lane& lane;
            bool hasDiff;
            bool previouslyMerged;
            bool worked;
        };
        const QList<Case> cases{
            {"chat working, merged", *working, true, true, false},
            {"chat idle with a diff", *idle, true, false, false},
            {"chat idle, merged", *idleMerged, false, false, true},
            {"chat idle, merged before", *idle, false, true, true},
            {"chat exited 0 with a diff", *exitedZero, true, false, true},
            {"chat exited 0 without a diff", *exitedZero, false, false, false},
            {"chat exited 0 without a diff, merged before", *exitedZero, false, true, true},
            {"chat exited 1 with a diff", *exitedOne, true, false, false},
            {"terminal: the program's 3 beats the shell's 0", *agentBeatsShell, true, false, false},
            {"terminal running, merged before", *stillRunning, true, true, false},
            {"terminal exited 1, merged before", *exitedWithOne, false, true, true},
            {"terminal exited 1 with a diff", *exitedWithOne, true, false, false},
            {"files pane, merged", *files, true, true, false},
        };
        for (const Case& c : cases)
            QVERIFY2(FleetSession::worked(c.lane, c.hasDiff, c.previouslyMerged) == c.worked, c.name);
        for (Lane* lane : {agentBeatsShell.get(), stillRunning.get(), exitedWithOne.get()}) lane->terminal()->kill();
    }
};

ORMIVA_TEST_MAIN(FleetLaunchTest)
#include "fleet_launch_test.moc"
