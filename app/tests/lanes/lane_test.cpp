/*
 * Checks a single lane without a store or an engine: its initial state, the symbol it shows, its
 * last activity and how its folder is displayed. The lanes are built directly by makeLane and
 * belong to the test that made them. Expected paths are either given a fixed home folder or built
 * from the current user's, so the tests do not depend on the machine.
 */
#include <QtTest>

#include "foundation/HomePath.h"
#include "support/LaneStoreFixture.h"
#include "support/TestRegistry.h"

class LaneTest : public QObject {
    Q_OBJECT

    const WorkspaceInfo workspace_{QStringLiteral("W1"), QStringLiteral("/srv/project"), QStringLiteral("project"), {}};

private slots:
    void aNewLaneStartsPlain() {
        const auto lane = makeLane(Lane::Kind::terminal, workspace_, QStringLiteral("Shell"));
        QVERIFY(!lane->pinned());
        QVERIFY(!lane->archived());
        QVERIFY(!lane->unread());
        QVERIFY(!lane->groupId());
        QVERIFY(lane->paneTabLabels().isEmpty());
        QVERIFY(!lane->model());
        QVERIFY(!lane->effort());
        QVERIFY(!lane->worktreeMerged());
        QVERIFY(!lane->titleLocked());
        // Ids are UUIDs in upper case. Comparing with the upper-cased id catches a single
        // lower-case hex digit, which would matter wherever ids are compared as plain text.
        QVERIFY(isUuidText(lane->id()));
        QCOMPARE(lane->id(), lane->id().toUpper());
    }

    void symbolPerKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("symbol");
        // For a files pane the kind wins over the engine: it shows a folder even with Claude Code
        // set. A terminal or chat takes the brand of its engine, and with Engine::other the rows
        // for browser and shell show a globe and a terminal.
        QTest::newRow("files pane, any engine") << int(Lane::Kind::files) << int(Engine::claudeCode) << "" << "folder";
        QTest::newRow("browser pane") << int(Lane::Kind::browser) << int(Engine::other) << "browser" << "globe";
        QTest::newRow("login shell") << int(Lane::Kind::terminal) << int(Engine::other) << "shell" << "terminal";
        QTest::newRow("Claude Code chat") << int(Lane::Kind::thread) << int(Engine::claudeCode) << "" << "brand:claude";
        QTest::newRow("Codex terminal") << int(Lane::Kind::terminal) << int(Engine::codex) << "" << "brand:openai";
    }
    void symbolPerKind() {
        QFETCH(int, kind);
        QFETCH(int, engine);
        QFETCH(QString, binary);
        QFETCH(QString, symbol);
        // Kind and engine travel through the table as ints and are cast back to their enums here.
        const auto lane = makeLane(Lane::Kind(kind), workspace_, {}, Engine(Engine::Case(engine), binary));
        QCOMPARE(lane->symbol(), symbol);
    }

    // Until a turn has finished, the creation time stands in for the last activity.
    void lastActivityIsTheLastFinishedTurn() {
        const auto chat = makeLane(Lane::Kind::thread, workspace_, {}, Engine(Engine::claudeCode));
        // A fixed time in the past, so the creation time cannot be mistaken for the end of the
        // turn applied below.
        chat->createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
        QCOMPARE(chat->lastActivity(), chat->createdAt);
        // The event is applied straight to the thread state, which records the end of a turn
        // without an engine.
        chat->thread()->apply(ThreadEvent(ThreadEvent::turnCompleted{StopReason::endTurn, {}}), false);
        QVERIFY(chat->thread()->lastTurnEndedAt());
        QCOMPARE(chat->lastActivity(), *chat->thread()->lastTurnEndedAt());
        // A files pane holds no turns, so its creation time remains the answer.
        const auto files = makeLane(Lane::Kind::files, workspace_);
        QCOMPARE(files->lastActivity(), files->createdAt);
    }

    void homeShowsAsTildeOnAPathBoundaryOnly_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("home itself") << "/home/ann" << "~";
        QTest::newRow("inside") << "/home/ann/src/x" << "~/src/x";
        // "/home/anna" begins with "/home/ann", but the next character is not a slash, so it is a
        // different folder and stays as it is.
        QTest::newRow("a longer name") << "/home/anna" << "/home/anna";
        QTest::newRow("a longer name inside") << "/home/anna/x" << "/home/anna/x";
        QTest::newRow("outside") << "/srv/project" << "/srv/project";
    }
    void homeShowsAsTildeOnAPathBoundaryOnly() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        // The home folder is passed in, so the rows hold whatever the real one is.
        QCOMPARE(homeRelativePath(path, QStringLiteral("/home/ann")), shown);
    }

    void displayPathFollowsTheFolder() {
        // displayPath takes no home argument, so this path has to be built from the real home
        // folder.
        const WorkspaceInfo home{QStringLiteral("W2"), QDir::homePath() + QStringLiteral("/project"), {}, {}};
        const auto lane = makeLane(Lane::Kind::files, home);
        QCOMPARE(lane->displayPath(), QStringLiteral("~/project"));
        QSignalSpy changed(lane.get(), &Lane::changed);
        // Adding a letter without a slash gives a sibling of the home folder, not something inside
        // it, so the full path is shown.
        lane->setCwd(QDir::homePath() + QStringLiteral("x"));
        QCOMPARE(lane->displayPath(), QDir::homePath() + QStringLiteral("x"));
        QCOMPARE(changed.count(), 1);
        // Setting the folder it already has must not signal a change, so the count stays at 1.
        lane->setCwd(lane->cwd());
        QCOMPARE(changed.count(), 1);
    }
};

ORMIVA_TEST_GUILESS_MAIN(LaneTest)
#include "lane_test.moc"
