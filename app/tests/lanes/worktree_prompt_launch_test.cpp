#include <QDir>
#include <QtTest>

#include "coreclient/CoreClient.h"
#include "engines/EngineBinaryName.h"
#include "lanes/Lane.h"
#include "support/ChatLaneSupport.h"
#include "support/GitRepository.h"
#include "support/TestRegistry.h"
#include "support/TreeFixture.h"

using namespace chatlanes;

namespace {

const Engine claude(Engine::claudeCode);
// An engine no test machine has installed.
const Engine missing(Engine::museCode);

// A fresh repository opened in a lane store over the real core, recording the seats handed back.
class Launch {
public:
    TreeFixture repo;
    ChatLaneSetup setup;
    QList<SessionPreset> handedBack;

    // `worktreesFolder`: with the .qv/worktrees folder a worktree made and discarded earlier leaves.
    bool open(bool worktreesFolder) {
        if (!makeRepository(repo.root())) return false;
        if (worktreesFolder && !QDir().mkpath(repo.path(QStringLiteral(".qv/worktrees")))) return false;
        if (!setup.open(repo.root())) return false;
        QObject::connect(setup.store.get(), &LaneStore::sessionNotStarted, &context_,
                         [this](const SessionPreset& seats) { handedBack.append(seats); });
        return true;
    }
    ~Launch() { setup.close(); }

private:
    QObject context_;
};

}  // namespace

// A one-seat chat session in its own worktree, launched as the new-session sheet launches it,
// over the real core in a real repository: a prompt that leaves fewer than three ASCII letters
// to name a folder by (none, or only digits) makes a worktree named after the engine, on the
// branch the sheet's preview shows.
class WorktreePromptLaunchTest : public QObject {
    Q_OBJECT

private slots:
    void promptsWithoutASCIINameTheWorktreeAfterTheEngine_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("worktreesFolder");
        const QList<std::pair<const char*, QString>> prompts{
            {"Cyrillic", QStringLiteral("исправить вход")},
            {"Chinese", QStringLiteral("修复登录页面")},
            {"emoji only", QStringLiteral("\U0001F525\U0001F680 \U0001F41B")},
            {"Cyrillic with a number", QStringLiteral("исправить ошибку 404")},
        };
        for (const auto& [name, prompt] : prompts) {
            QTest::addRow("%s, fresh repository", name) << prompt << false;
            QTest::addRow("%s, .qv/worktrees there", name) << prompt << true;
        }
    }
    void promptsWithoutASCIINameTheWorktreeAfterTheEngine() {
        QFETCH(QString, prompt);
        QFETCH(bool, worktreesFolder);
        Launch launch;
        QVERIFY(launch.open(worktreesFolder));
        LaneStore& store = *launch.setup.store;
        const QString previewed = LaneStore::worktreeBranchName(LaneStore::worktreeBaseName(prompt, claude, {}));
        QCOMPARE(previewed, QStringLiteral("qv/claude-code"));
        store.newSession(launch.setup.core.workspace, {claude}, 1, true, true, prompt, ApprovalMode::supervised);
        QTRY_COMPARE_WITH_TIMEOUT(store.allLanes().size(), 1, 30000);
        Lane* lane = store.allLanes().first();
        QCOMPARE(lane->branch(), std::optional<QString>(previewed));
        QCOMPARE(lane->worktreePath(),
                 std::optional<QString>(launch.repo.path(QStringLiteral(".qv/worktrees/claude-code"))));
        QVERIFY(git(launch.repo.root(), {"rev-parse", "--verify", "--quiet", "refs/heads/qv/claude-code"}));
        QCOMPARE(lane->title(), prompt);
        QVERIFY(launch.handedBack.isEmpty());
    }

    // A seat that does not start hands its typed prompt back, so the sheet can show it again.
    void aFailedStartHandsThePromptBack() {
        Launch launch;
        QVERIFY(launch.open(false));
        const QString prompt = QStringLiteral("исправить вход");
        launch.setup.store->newSession(launch.setup.core.workspace, {missing}, 1, true, true, prompt,
                                       ApprovalMode::supervised);
        QTRY_COMPARE_WITH_TIMEOUT(launch.handedBack.size(), 1, 30000);
        const SessionPreset& seat = launch.handedBack.first();
        QCOMPARE(seat.seats, (QList<SessionPreset::Seat>{{binaryName(missing), 1}}));
        QVERIFY(seat.asThread && seat.worktree);
        QCOMPARE(seat.prompt, prompt);
        QVERIFY(launch.setup.store->allLanes().isEmpty());
    }
};

ORMIVA_TEST_GUILESS_MAIN(WorktreePromptLaunchTest)
#include "worktree_prompt_launch_test.moc"
